// A session bus of the test's own (dbus-daemon), named in DBUS_SESSION_BUS_ADDRESS for the
// scope: a tray started by a test must never meet the developer's running tray.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_env.hpp"

namespace quorvel::test {

class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (::dup2(fds[1], 3) < 0) ::_exit(127);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    if (address.empty()) {
      stop();
      throw std::runtime_error("dbus-daemon gave no address");
    }
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address);
  }
  ~PrivateBus() {
    env_.reset();
    stop();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace quorvel::test
