#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "selftest.hpp"

namespace {

constexpr const char* kStartFailure = "error while running Quorvel tray application: ";

// The desktop shell lives in a module beside the executable (see CMakeLists.txt).
std::string shell_module_path() {
  std::string exe(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  auto slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return dir + "/libquorvel-shell.so";
}

int run_tray(int argc, char** argv) {
  void* module = ::dlopen(shell_module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "%s%s\n", kStartFailure, ::dlerror());
    return 101;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "quorvel_run_tray_application"));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s%s\n", kStartFailure, ::dlerror());
    return 101;
  }
  const int status = entry(argc, argv);
  // Refresh and presence threads are detached and may be inside a read right now; static
  // destructors (the JSON parser's implementations among them) must not run under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument counts, the program name included; only the exact word selects the self-test.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) quorvel::selftest();
  }
  return run_tray(argc, argv);
}
