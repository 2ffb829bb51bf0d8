#include "shell/main_window.hpp"

#include "shell/app_config.hpp"

namespace quorvel {

void show_main_window(TrayApp& app) {
  WebWindow* window = app.shell.window(kMainWindowLabel);
  if (window) window->show_and_focus();
}

bool on_window_event(WebWindow& window, WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return false;
  window.hide();
  return true;
}

}  // namespace quorvel
