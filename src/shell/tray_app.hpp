// The application handle that the product wiring passes around: the desktop shell and the
// shared tray state. One instance, alive until the process ends (threads that nobody joins
// hold references to it).
#pragma once

#include <memory>

#include "shell/notifications.hpp"
#include "shell/platform/application.hpp"
#include "shell/platform/window_host.hpp"
#include "shell/tray/tray_state.hpp"

namespace quorvel {

// The argument of the autostart entry's Exec line.
inline constexpr const char* kLoginStartArgument = "--at-login";

struct TrayApp {
  Application& shell;
  TrayState tray_state;
  // The window's process; made in the setup step.
  std::unique_ptr<WindowHost> window;
  HealthNotifications notifications{};
  // Started by the login's autostart entry (kLoginStartArgument), not by hand.
  bool login_start = false;
};

}  // namespace quorvel
