// Start-up that fails in the setup step (the tray icon or its menu cannot be made): the real
// shell on a real display and bus, in a child process, ends with the fatal line and status 101.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <string>

#include "shell/config.hpp"
#include "shell/platform/application.hpp"

namespace quorvel {
namespace {

struct Ended {
  int status = -1;
  std::string stderr_text;
};

Ended run_shell_with_failing_setup() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    auto* shell = new Application(shell_config(false));
    shell->on_setup([]() -> std::expected<void, std::string> {
      return std::unexpected(std::string("the tray icon cannot be made"));
    });
    char program[] = "quorvel-tray";
    char* argv[] = {program, nullptr};
    const int status = shell->run(1, argv);
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  Ended ended;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
    ended.stderr_text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  ended.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return ended;
}

TEST(StartUp, AFailingSetupStepEndsWith101AndSaysWhy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under run_desktop_test.sh";
  const Ended ended = run_shell_with_failing_setup();
  EXPECT_EQ(ended.status, 101);
  // The engine may warn first; the fatal line is the last.
  EXPECT_TRUE(
      ended.stderr_text.ends_with(
          "\nerror while running Quorvel tray application: the tray icon cannot be made\n") ||
      ended.stderr_text ==
          "error while running Quorvel tray application: the tray icon cannot be made\n")
      << ended.stderr_text;
}

}  // namespace
}  // namespace quorvel
