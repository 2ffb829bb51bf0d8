/*
 * Both operations hold the mutex only for the assignment or the copy of the handle.
 */
#include "shell/tray/state.hpp"

namespace quorvel {

void TrayState::store(TrayHandle handle) {
  std::lock_guard lock(mutex);
  tray = std::move(handle);
}

std::optional<TrayHandle> TrayState::copy() {
  std::lock_guard lock(mutex);
  return tray;
}

}  // namespace quorvel
