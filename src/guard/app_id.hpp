// The application identifier that keys the single-instance guard, on the bus and on disk.
#pragma once

namespace quorvel::guard {

inline constexpr const char* kAppId = "dev.quorvel.Tray";

}  // namespace quorvel::guard
