// The application identifier that keys the single-instance guard, on the bus and on disk.
#pragma once

#include <cstdlib>
#include <cstring>

namespace quorvel::guard {

inline constexpr const char* kAppId = "dev.quorvel.Tray";

// The automation mode, a test facility: QUORVEL_TRAY_AUTOMATION is exactly "1". It runs
// without the guard.
inline bool automation_mode() {
  const char* automation = std::getenv("QUORVEL_TRAY_AUTOMATION");
  return automation && std::strcmp(automation, "1") == 0;
}

}  // namespace quorvel::guard
