// The setup step: runs once on the UI thread when the main window exists, before the loop.
#pragma once

#include <expected>
#include <string>

#include "shell/tray_app.hpp"

namespace quorvel {

// Builds the tray and stores it in the tray state, then starts the presence watcher. Starts
// no read: the first comes from the watcher or the page. An error ends start-up.
std::expected<void, std::string> setup(TrayApp& app);

}  // namespace quorvel
