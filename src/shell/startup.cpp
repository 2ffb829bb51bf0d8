#include "shell/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <memory>
#include <set>
#include <string_view>

#include "cli/resolve_cli.hpp"
#include "guard/automation_mode.hpp"
#include "module_path.hpp"
#include "presence/watcher.hpp"
#include "shell/commands.hpp"
#include "shell/config.hpp"
#include "shell/tray_icon.hpp"

namespace quorvel {
namespace {

// The helper program that holds the window, beside the shell module.
constexpr const char* kWindowHelper = "quorvel-tray-window";

// "tray: unload_page_after in tray.json is …" for a refused value.
std::string refused_unload_line(const std::string& value) {
  return "tray: unload_page_after in tray.json is " + shown_setting(value) +
         "; allowed: whole seconds (0 or more) or false; unloading after " +
         std::to_string(kDefaultUnloadAfter.count()) + " s\n";
}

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

// The window's process, hidden, with its page loading. UI thread.
std::unique_ptr<WindowHost> make_main_window(Tray& tray) {
  const bool automation = tray.shell.automation();
  return std::make_unique<WindowHost>(
      module_path(kWindowHelper),
      WindowHost::Hooks{
          .on_command = [&tray](const Invocation& call,
                                const Reply& reply) { return dispatch_command(tray, call, reply); },
          // A driven window stays: the driver's session lives in its process.
          .unload_after = [automation]() -> std::optional<std::chrono::milliseconds> {
            if (automation) return std::nullopt;
            return unload_after();
          },
      });
}

// The setup step, once on the UI thread before the loop: builds the tray icon and stores it,
// starts the window's process and the presence watcher. Starts no read: the first comes from
// the watcher or the page. An error ends start-up.
std::expected<void, std::string> setup(Tray& tray) {
  auto icon = build_tray_icon(tray);
  if (!icon) return std::unexpected(icon.error());
  tray.icon.store(*icon);
  tray.window = make_main_window(tray);
  tray.shell.add_event_listener([&tray](const std::string& event, const std::string& payload) {
    tray.window->emit(event, payload);
  });
  tray.window->start();
  spawn_presence_watcher([&tray] { refresh_and_broadcast(tray); });
  return {};
}

}  // namespace

int run_tray(int argc, char** argv) {
  // Never freed: pool and watcher threads that nobody joins may use them until the process
  // ends, also after the loop has stopped.
  auto* shell = new Application(shell_config(guard::automation_mode()));
  auto* tray = new Tray{*shell, {}, nullptr};
  tray->login_start =
      std::find(argv, argv + argc, std::string_view(kLoginStartArgument)) != argv + argc;

  shell->on_second_launch(
      [tray](const std::vector<std::string>& args, const auto&, const std::string& startup_id) {
        // The login's start finding a tray already running asks for nothing.
        if (std::ranges::find(args, kLoginStartArgument) != args.end()) return;
        show_main_window(*tray, startup_id);
      });
  shell->on_setup([tray] { return setup(*tray); });
  return shell->run(argc, argv);
}

}  // namespace quorvel
