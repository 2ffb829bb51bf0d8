#include "shell/refresh.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "cli/agents_read.hpp"
#include "report/json_write.hpp"
#include "shell/app_config.hpp"
#include "shell/notifications.hpp"
#include "shell/tray_health.hpp"

namespace quorvel {
namespace {

// Read anew with each local read, so that a change shows at the next; a refused value is named
// once per process.
TrayIconStyle icon_style() {
  static std::mutex named_mutex;
  static std::set<std::string> named;
  TrayIconSetting setting = tray_icon_setting();
  if (setting.refused) {
    std::lock_guard lock(named_mutex);
    if (named.insert(*setting.refused).second) {
      std::fputs(refused_tray_icon_line(*setting.refused).c_str(), stderr);
    }
  }
  return setting.style;
}

}  // namespace

AgentsResult read_and_apply(TrayApp& app, Scope scope) {
  AgentsResult result = read_agents_shared(scope);
  if (scope == Scope::Federated) return result;  // the tray shows this machine only
  std::optional<TrayHandle> tray = app.tray_state.copy();
  if (tray) apply_to_tray(*tray, result, tray_icon_pngs, icon_style());
  notify_after_local_read(app, result);
  return result;
}

void refresh_and_broadcast(TrayApp& app) {
  AgentsResult result = read_and_apply(app, Scope::Local);
  app.shell.emit(kAgentsRefreshedEvent, write_agents_result(result, JsonForm::Compact));
}

}  // namespace quorvel
