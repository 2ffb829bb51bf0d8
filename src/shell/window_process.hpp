// The window process's entry (the helper program that the tray starts for its window).
#pragma once

namespace quorvel {

// Runs until the tray closes the channel; the process's exit status.
int run_window_process(int argc, char** argv);

}  // namespace quorvel
