// The one piece of shared application state, the tray slot, and how a local read's result
// shows in the tray: the image for its health and the tooltip text.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "report/records.hpp"
#include "shell/tray/tray_handle.hpp"

namespace quorvel {

struct TrayState {
  std::mutex mutex;
  // Guarded by `mutex`, which is held only to store or copy it, never during a read or a tray
  // update. Empty until the setup step stores the handle; never emptied afterwards.
  std::optional<TrayHandle> tray;

  void store(TrayHandle handle);
  std::optional<TrayHandle> copy();
};

// "Memory present & fresh" and so on.
std::string tray_label(Health health);

// "Quorvel · {label} ({n} agent{s}[ · {m} live])".
std::string tray_tooltip(const AgentsResult& result);

// Sets the images for the result's health (every size, decoded anew), then the tooltip. An
// image that does not decode leaves the icon as it was, with one "tray: " line on stderr.
void apply_to_tray(const TrayHandle& tray, const AgentsResult& result,
                   const std::function<std::vector<std::string>(Health)>& pngs_for);

}  // namespace quorvel
