#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "module_path.hpp"
#include "selftest.hpp"

namespace {

constexpr const char* kStartFailure = "error while running Quorvel tray application: ";

constexpr const char* kUsage =
    "Usage: quorvel-tray [--at-login | --selftest | --help | --version]\n"
    "\n"
    "Shows the health of the Quorvel memory in the desktop's status area, with a window that\n"
    "lists the agents. Launched again while it runs, it shows that tray's window.\n"
    "\n"
    "  --at-login  started by the login's autostart entry: where nothing can show the icon,\n"
    "              stay hidden and say so in a notification, once per login\n"
    "  --selftest  read the agents report once, print the result as JSON and exit\n"
    "              (status 1 when the memory cannot be read, else 0)\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_CLI   path of the quorvel command-line tool\n"
    "  QUORVEL_HOME  the Quorvel home folder (default: ~/.quorvel)\n";

[[noreturn]] void exit_now(int status) {
  // Pool and presence threads (and GLib's bus thread) may still run; static destructors (the
  // JSON parser's implementations among them) must not run under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

int start_failure(const char* why) {
  std::fprintf(stderr, "%s%s\n", kStartFailure, why);
  return 101;
}

template <typename Entry>
Entry load_entry(const std::string& path, const char* symbol) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<Entry>(::dlsym(module, symbol)) : nullptr;
}

int start_tray(int argc, char** argv) {
  // A second launch ends here, having loaded GIO but not GTK or WebKit.
  using HandOver = int (*)(int, char**, char*, std::size_t);
  auto hand_over =
      load_entry<HandOver>(quorvel::module_path("libquorvel-guard.so"), "quorvel_hand_over");
  if (hand_over == nullptr) return start_failure(::dlerror());
  char why[1024] = "";
  if (const int status = hand_over(argc, argv, why, sizeof why); status >= 0) {
    if (status == 101 && why[0] != '\0') start_failure(why);
    exit_now(status);
  }

  using Entry = int (*)(int, char**);
  auto entry = load_entry<Entry>(quorvel::module_path("libquorvel-shell.so"), "quorvel_run_tray");
  if (entry == nullptr) return start_failure(::dlerror());
  exit_now(entry(argc, argv));
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument counts, the program name included; only the exact word selects the self-test.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) quorvel::selftest();
  }
  // The first of --help and --version answers; the tray is neither started nor reached.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("quorvel-tray " QUORVEL_VERSION);
      return 0;
    }
  }
  try {
    return start_tray(argc, argv);
  } catch (const std::exception& e) {
    return start_failure(e.what());
  }
}
