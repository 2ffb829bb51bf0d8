#include "shell/setup.hpp"

#include "presence/presence_watcher.hpp"
#include "shell/refresh.hpp"
#include "shell/tray_wiring.hpp"

namespace quorvel {

std::expected<void, std::string> setup(TrayApp& app) {
  auto tray = build_tray(app);
  if (!tray) return std::unexpected(tray.error());
  // An empty handle (no tray built) stays out of the slot, so reads do no tray work for it.
  if (!tray->empty()) app.tray_state.store(*tray);
  spawn_presence_watcher([&app] { refresh_and_broadcast(app); });
  return {};
}

}  // namespace quorvel
