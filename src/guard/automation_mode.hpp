// The automation mode, a test facility: the page tests drive the tray through WebKitWebDriver.
#pragma once

#include <cstdlib>
#include <cstring>

namespace quorvel::guard {

// QUORVEL_TRAY_AUTOMATION is exactly "1". It runs without the guard.
inline bool automation_mode() {
  const char* automation = std::getenv("QUORVEL_TRAY_AUTOMATION");
  return automation && std::strcmp(automation, "1") == 0;
}

}  // namespace quorvel::guard
