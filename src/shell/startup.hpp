// Start-up: the tray's entry, its setup step, and the main window's process (where the helper
// is, how long a hidden window keeps its page).
#pragma once

#include "shell/tray.hpp"

namespace quorvel {

// The tray's entry: assembles the desktop shell with the tray's hooks and runs it; the process's
// exit status.
int run_tray(int argc, char** argv);

}  // namespace quorvel
