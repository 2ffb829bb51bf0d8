#include <cstdio>

namespace quorvel {

// Stands in for the desktop shell until it is built into this binary.
int run_tray_application(int, char**) {
  std::fputs("error while running Quorvel tray application: desktop shell not built\n", stderr);
  return 101;
}

}  // namespace quorvel
