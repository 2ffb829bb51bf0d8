// The tray: the one product object the wiring passes around. It holds the desktop shell
// (`Application`, which knows nothing of Quorvel), the slot of the status-area icon, the
// window's process and the notifications. One instance, alive until the process ends (pool and
// watcher threads that nobody joins hold references to it).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "shell/notifications.hpp"
#include "shell/platform/application.hpp"
#include "shell/platform/window_host.hpp"
#include "shell/tray/state.hpp"

namespace quorvel {

// The argument of the autostart entry's Exec line.
inline constexpr const char* kLoginStartArgument = "--at-login";

struct Tray {
  Application& shell;
  // The status-area icon; its slot is empty until the setup step has built it.
  TrayState icon;
  // The window's process; made in the setup step.
  std::unique_ptr<WindowHost> window;
  HealthNotifications notifications{};
  // Started by the login's autostart entry (kLoginStartArgument), not by hand.
  bool login_start = false;
};

// Show, focus (raises), restore if minimized; the window's process is started when there is
// none. Never moves, resizes or reloads a running page. `startup_id`: what the request brought
// for the focus, if anything. UI thread.
inline void show_main_window(Tray& tray, std::string startup_id = {}) {
  if (tray.window) tray.window->show(std::move(startup_id));
}

}  // namespace quorvel
