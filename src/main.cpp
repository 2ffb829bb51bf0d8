#include <cstring>

#include "selftest.hpp"

namespace quorvel {
int run_tray_application(int argc, char** argv);
}

int main(int argc, char** argv) {
  // Every argument counts, the program name included; only the exact word selects the self-test.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) return quorvel::selftest();
  }
  return quorvel::run_tray_application(argc, argv);
}
