// The window helper: the tray's window in a process of its own, which the tray starts and ends
// (not a program for people to run).
#include <cstdio>
#include <cstdlib>

#include "shell/window_process.hpp"

int main(int argc, char** argv) {
  const int status = quorvel::run_window_process(argc, argv);
  // The web engine's threads may still run; static destructors must not run under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
