/*
 * Builds the tray and stores its handle, makes the main window and forwards every shell event to
 * it, starts the window, then starts the presence watcher, whose signals each trigger a refresh
 * and broadcast.
 */
#include "shell/setup.hpp"

#include "presence/presence_watcher.hpp"
#include "shell/main_window.hpp"
#include "shell/refresh.hpp"
#include "shell/tray_wiring.hpp"

namespace quorvel {

std::expected<void, std::string> setup(TrayApp& app) {
  auto tray = build_tray(app);
  // A failed build returns before anything is stored, so the tray slot stays empty.
  if (!tray) return std::unexpected(tray.error());
  app.tray_state.store(*tray);
  app.window = make_main_window(app);
  app.shell.add_event_listener([&app](const std::string& event, const std::string& payload) {
    app.window->emit(event, payload);
  });
  app.window->start();
  spawn_presence_watcher([&app] { refresh_and_broadcast(app); });
  return {};
}

}  // namespace quorvel
