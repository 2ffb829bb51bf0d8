// The one piece of shared application state: the slot that holds the tray once it is built.
#pragma once

#include <mutex>
#include <optional>

#include "shell/tray/handle.hpp"

namespace quorvel {

struct TrayState {
  std::mutex mutex;
  // Guarded by `mutex`, which is held only to store or copy it, never during a read or a tray
  // update. Empty until the setup step stores the handle; never emptied afterwards.
  std::optional<TrayHandle> tray;

  void store(TrayHandle handle);
  std::optional<TrayHandle> copy();
};

}  // namespace quorvel
