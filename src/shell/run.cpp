// The tray application's entry: assembles the shell with the product's hooks and runs it.
#include <algorithm>
#include <string_view>

#include "guard/automation_mode.hpp"
#include "shell/app_config.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"
#include "shell/tray_app.hpp"

namespace quorvel {

int run_tray_application(int argc, char** argv) {
  // Never freed: pool and watcher threads that nobody joins may use them until the process
  // ends, also after the loop has stopped.
  auto* shell = new Application(tray_shell_config(guard::automation_mode()));
  auto* app = new TrayApp{*shell, {}, nullptr};
  app->login_start = std::find(argv, argv + argc, std::string_view(kLoginStartArgument)) !=
                     argv + argc;

  shell->on_second_launch([app](const std::vector<std::string>& args, const auto&,
                                const std::string& startup_id) {
    // The login's start finding a tray already running asks for nothing.
    if (std::ranges::find(args, kLoginStartArgument) != args.end()) return;
    show_main_window(*app, startup_id);
  });
  shell->on_setup([app] { return setup(*app); });
  return shell->run(argc, argv);
}

}  // namespace quorvel
