// The application handle that the product wiring passes around: the desktop shell and the
// shared tray state. One instance, alive until the process ends (threads that nobody joins
// hold references to it).
#pragma once

#include "shell/notifications.hpp"
#include "shell/platform/application.hpp"
#include "shell/tray/tray_state.hpp"

namespace quorvel {

struct TrayApp {
  Application& shell;
  TrayState tray_state;
  HealthNotifications notifications;
};

}  // namespace quorvel
