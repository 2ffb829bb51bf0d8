#include "shell/refresh.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "cli/agents_read.hpp"
#include "cli/resolve_cli.hpp"
#include "report/json_write.hpp"
#include "shell/app_config.hpp"
#include "shell/notifications.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/tray_health.hpp"

namespace quorvel {
namespace {

// tray.json is read anew with each local read, so that a change shows at the next; a refused
// value is named once per process.
ReadSettings settings_of_this_read() {
  static std::mutex named_mutex;
  static std::set<std::string> named_icons, named_notify;
  ReadSettings settings = read_settings();
  const struct {
    const std::optional<std::string>& refused;
    std::set<std::string>& named;
    std::string (*line)(const std::string&);
  } keys[] = {{settings.tray_icon.refused, named_icons, refused_tray_icon_line},
              {settings.notify_on.refused, named_notify, refused_notify_on_line}};
  std::lock_guard lock(named_mutex);
  for (const auto& key : keys) {
    if (key.refused && key.named.insert(*key.refused).second) {
      std::fputs(key.line(*key.refused).c_str(), stderr);
    }
  }
  return settings;
}

}  // namespace

AgentsResult read_and_apply(TrayApp& app, Scope scope) {
  AgentsResult result = read_agents_shared(scope);
  if (scope == Scope::Federated) return result;  // the tray shows this machine only
  const ReadSettings settings = settings_of_this_read();
  const std::optional<TrayHandle> tray = app.tray_state.copy();
  TrayLook look{.health = result.health, .tooltip = tray_tooltip(result), .icon = std::nullopt};
  if (tray) look.icon = health_icon(result.health, tray_icon_pngs, settings.tray_icon.style);
  // One hand-off, waited for: the result shows before the caller hands it on.
  run_on_ui_and_wait([&] {
    if (tray) tray->show(look.icon, look.tooltip);
    notify_after_local_read(app, look.health, look.tooltip, settings.notify_on);
  });
  return result;
}

void refresh_and_broadcast(TrayApp& app) {
  AgentsResult result = read_and_apply(app, Scope::Local);
  app.shell.emit(kAgentsRefreshedEvent, write_agents_result(result, JsonForm::Compact));
}

}  // namespace quorvel
