#include "shell/refresh.hpp"

#include "cli/agents_read.hpp"
#include "report/json_write.hpp"
#include "shell/app_config.hpp"
#include "shell/notifications.hpp"
#include "shell/tray_health.hpp"

namespace quorvel {

AgentsResult read_and_apply(TrayApp& app, Scope scope) {
  AgentsResult result = read_agents_shared(scope);
  if (scope == Scope::Federated) return result;  // the tray shows this machine only
  std::optional<TrayHandle> tray = app.tray_state.copy();
  if (tray) apply_to_tray(*tray, result, tray_icon_pngs);
  notify_after_local_read(app, result);
  return result;
}

void refresh_and_broadcast(TrayApp& app) {
  AgentsResult result = read_and_apply(app, Scope::Local);
  app.shell.emit(kAgentsRefreshedEvent, write_agents_result(result, JsonForm::Compact));
}

}  // namespace quorvel
