#include "shell/main_window.hpp"

#include <cstdio>
#include <set>

#include "cli/resolve_cli.hpp"
#include "module_path.hpp"
#include "shell/commands.hpp"

namespace quorvel {
namespace {

// The helper program that holds the window, beside the shell module.
constexpr const char* kWindowHelper = "quorvel-tray-window";

// The setting as tray.json gives it now; a refused value is named once per value.
std::optional<std::chrono::milliseconds> unload_after() {
  static std::set<std::string> named;
  UnloadSetting setting = unload_setting();
  if (setting.refused && named.insert(*setting.refused).second) {
    std::fputs(refused_unload_line(*setting.refused).c_str(), stderr);
  }
  if (!setting.after) return std::nullopt;
  return std::chrono::milliseconds(*setting.after);
}

}  // namespace

std::unique_ptr<WindowHost> make_main_window(TrayApp& app) {
  const bool automation = app.shell.automation();
  return std::make_unique<WindowHost>(
      module_path(kWindowHelper),
      WindowHost::Hooks{
          .on_command = [&app](const Invocation& call,
                               const Reply& reply) { return dispatch_command(app, call, reply); },
          // A driven window stays: the driver's session lives in its process.
          .unload_after = [automation]() -> std::optional<std::chrono::milliseconds> {
            if (automation) return std::nullopt;
            return unload_after();
          },
      });
}

void show_main_window(TrayApp& app, std::string startup_id) {
  if (app.window) app.window->show(std::move(startup_id));
}

std::string refused_unload_line(const std::string& value) {
  return "tray: unload_page_after in tray.json is " + shown_setting(value) +
         "; allowed: whole seconds (0 or more) or false; unloading after " +
         std::to_string(kDefaultUnloadAfter.count()) + " s\n";
}

}  // namespace quorvel
