// Bounded runs of the stand-in CLI as a real child process.
#include "cli/run_bounded.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/os_error.hpp"
#include "support/test_env.hpp"
#include "support/wait_until.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::ScopedEnv;
using test::TempDir;

const Command kAgents{QUORVEL_STANDIN, {"agents", "--json"}};

// Default limits except for the deadline.
RunLimits with_deadline(milliseconds deadline) {
  RunLimits limits;
  limits.deadline = deadline;
  return limits;
}

// Returns 0 when the file is missing or holds no number; the callers' ASSERT_GT catches that, and
// KillOnExit then does nothing.
pid_t read_pid(const fs::path& pidfile) {
  std::ifstream in(pidfile);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Gone, or dead and waiting for a parent that may never reap it (some containers' init).
bool is_dead(pid_t pid) {
  // No /proc entry means the process has already been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may itself hold spaces or ')', so the state is found from the
  // last ')': two characters past it. For "1234 (sh) Z 1", close_paren is 8 and substr(10, 1) is
  // "Z".
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.substr(close_paren + 2, 1) == "Z";
}

// SIGKILL takes effect when the target is next scheduled, so allow it a moment.
bool dies_soon(pid_t pid) {
  // Polls is_dead for up to ten seconds; false only if the process is still running then.
  return test::wait_until([pid] { return is_dead(pid); }, std::chrono::seconds(10));
}

// Kills a process the stand-in left running on purpose, when the test ends.
struct KillOnExit {
  // 0 means no pid was read. kill(0, ...) would signal the test's own process group, which is why
  // the destructor checks for a positive pid.
  pid_t pid = 0;
  ~KillOnExit() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

// The cases trace one rule: kept is min(printed, cap), and truncated is set only when printed
// exceeds cap. 100 printed against a cap of 100 keeps 100 unflagged; 101 keeps 100 flagged. A zero
// cap keeps nothing and is flagged only if a byte was printed.
TEST(RunBounded, OutputIsCappedAndFlaggedOnlyWhenBytesWereDropped) {
  struct Case {
    const char* name;
    std::size_t printed;
    std::optional<std::size_t> cap;  // nothing: the default 8 MiB
    std::size_t kept;
    bool truncated;
  };
  const Case cases[] = {
      {"9,000,000 bytes", 9'000'000, std::nullopt, 8'388'608, true},
      {"exactly 8 MiB", 8'388'608, std::nullopt, 8'388'608, false},
      {"under a small cap", 99, 100, 99, false},
      {"exactly a small cap", 100, 100, 100, false},
      {"one over a small cap", 101, 100, 100, true},
      {"one over a whole chunk", 8'193, 8'192, 8'192, true},
      {"zero cap, one byte", 1, 0, 0, true},
      {"zero cap, nothing printed", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv print("QUORVEL_STANDIN_PRINT_BYTES", std::to_string(c.printed));
    RunLimits limits;
    if (c.cap) limits.stdout_cap = *c.cap;
    const auto run = run_bounded(kAgents, limits);
    ASSERT_TRUE(run.has_value()) << os_error_text(run.error().os_error);
    // The first field is true only for death by a signal, as the signal test shows; {false, 0} is
    // a normal exit with code 0.
    EXPECT_EQ(run->status, (ExitStatus{false, 0}));
    EXPECT_EQ(run->stdout_bytes, std::string(c.kept, 'x'));
    EXPECT_EQ(run->stdout_truncated, c.truncated);
    EXPECT_FALSE(run->stderr_truncated);
  }
}

// A non-zero exit is still a value, not an error: the failure is in status, and both streams are
// kept.
TEST(RunBounded, NonZeroExitIsAnOutputWithItsStatusAndStderr) {
  ScopedEnv out("QUORVEL_STANDIN_STDOUT", "partial");
  ScopedEnv err("QUORVEL_STANDIN_STDERR", "engine failed: no memory folder\n");
  ScopedEnv code("QUORVEL_STANDIN_EXIT_CODE", "3");
  const auto run = run_bounded(kAgents);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, (ExitStatus{false, 3}));
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->stdout_bytes, "partial");
  EXPECT_EQ(run->stderr_bytes, "engine failed: no memory folder\n");

  RunLimits small;
  // A cap of 6 keeps "engine", the first six bytes of the stderr text, and flags stderr alone.
  small.stderr_cap = 6;
  const auto capped = run_bounded(kAgents, small);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->stderr_bytes, "engine");
  EXPECT_TRUE(capped->stderr_truncated);
  EXPECT_FALSE(capped->stdout_truncated);
}

TEST(RunBounded, DeathBySignalIsReportedAsSignaled) {
  // SIGKILL cannot be caught, so the child cannot report it itself. Each case expects the signal
  // number in the second field.
  for (int signal : {SIGTERM, SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(signal);
    ScopedEnv raise("QUORVEL_STANDIN_SIGNAL", std::to_string(signal));
    const auto run = run_bounded(kAgents);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, (ExitStatus{true, signal}));
  }
}

TEST(RunBounded, BackgroundChildInTheGroupIsKilledRightAfterTheChildExits) {
  TempDir tmp;
  const fs::path pidfile = tmp / "background.pid";
  ScopedEnv background("QUORVEL_STANDIN_BACKGROUND_CHILD", pidfile.string());
  const auto run = run_bounded(kAgents);
  KillOnExit cleanup{read_pid(pidfile)};
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->status.success());
  // The sleeper held stdout too: killing the group is what let the reader see end of stream.
  EXPECT_FALSE(run->stdout_bytes.empty());
  EXPECT_FALSE(run->stdout_truncated);
  ASSERT_GT(cleanup.pid, 0);
  // The group kill may not have taken effect when run_bounded returns, so this waits for it.
  EXPECT_TRUE(dies_soon(cleanup.pid));
}

// With a 300 ms deadline, the result is a Timeout error instead of an output, and the background
// child in the same group must die as well.
TEST(RunBounded, HangingChildTimesOutAndTheWholeGroupIsGone) {
  TempDir tmp;
  const fs::path pidfile = tmp / "background.pid";
  ScopedEnv background("QUORVEL_STANDIN_BACKGROUND_CHILD", pidfile.string());
  ScopedEnv hang("QUORVEL_STANDIN_HANG", "1");
  const auto run = run_bounded(kAgents, with_deadline(milliseconds(300)));
  KillOnExit cleanup{read_pid(pidfile)};
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, ExecError::Kind::Timeout);
  ASSERT_GT(cleanup.pid, 0);
  EXPECT_TRUE(dies_soon(cleanup.pid));
}

// The daemon keeps stdout open for 60 seconds, so that stream never ends. run_bounded stops
// waiting for it, and the elapsed check shows the wait lasted at least two seconds. stdout comes
// back empty but flagged truncated.
TEST(RunBounded, DaemonHoldingStdoutLeavesItEmptyAndTruncatedAfterTheWait) {
  TempDir tmp;
  const fs::path pidfile = tmp / "daemon.pid";
  ScopedEnv daemon("QUORVEL_STANDIN_DAEMON", pidfile.string());
  ScopedEnv seconds("QUORVEL_STANDIN_DAEMON_SECONDS", "60");
  ScopedEnv err("QUORVEL_STANDIN_STDERR", "done\n");
  const auto started = std::chrono::steady_clock::now();
  const auto run = run_bounded(kAgents);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  KillOnExit cleanup{read_pid(pidfile)};
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->stdout_bytes, "");
  EXPECT_TRUE(run->stdout_truncated);
  // The daemon let go of stderr, so that stream arrives whole.
  EXPECT_EQ(run->stderr_bytes, "done\n");
  EXPECT_FALSE(run->stderr_truncated);
  EXPECT_GE(elapsed, std::chrono::seconds(2));
  EXPECT_FALSE(is_dead(cleanup.pid));  // outside the group: not ours to kill
}

// Each start failure is an Io error carrying errno: ENOENT for a missing path or for a bare name
// not found on PATH, and EACCES for a file without execute permission or for a folder.
TEST(RunBounded, StartFailureIsAnIoErrorWithTheOperatingSystemsError) {
  TempDir tmp;
  const fs::path plain = tmp.write("plain-file", "#!/bin/sh\necho hi\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    const char* name;
    std::string program;
    int error;
  };
  const Case cases[] = {
      {"missing path", (tmp / "no-such-quorvel").string(), ENOENT},
      {"missing bare name", "quorvel-no-such-program", ENOENT},
      {"not executable", plain.string(), EACCES},
      {"a folder", tmp.path().string(), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_bounded(Command{c.program, {"agents", "--json"}});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ExecError::Kind::Io);
    EXPECT_EQ(run.error().os_error, c.error) << os_error_text(run.error().os_error);
  }
}

TEST(RunBounded, BareNameIsSearchedOnPath) {
  const fs::path standin(QUORVEL_STANDIN);
  ScopedEnv path("PATH", standin.parent_path().string());
  ScopedEnv out("QUORVEL_STANDIN_STDOUT", "found");
  const auto run = run_bounded(Command{standin.filename().string(), {"agents", "--json"}});
  ASSERT_TRUE(run.has_value()) << os_error_text(run.error().os_error);
  EXPECT_EQ(run->stdout_bytes, "found");
}

// The descriptors above 2 that this process would pass on to any child it starts.
std::set<int> inheritable_descriptors() {
  // 0 to 2 are counted whatever their flags, since a child always gets its standard streams. Above
  // them, only descriptors without FD_CLOEXEC survive an exec.
  std::set<int> fds{0, 1, 2};
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

// A shell as a probe of how the child starts: the null device as input, leader of its own
// group, and none of the run's pipe ends beyond its own stdout and stderr.
TEST(RunBounded, ChildGetsNullInputItsOwnGroupAndNoStrayDescriptors) {
  const std::set<int> expected_fds = inheritable_descriptors();
  // The shell prints, in order, the target of its stdin, its pid, the fifth field of its stat line
  // (the process group id), and the numbers of its open descriptors.
  const auto run = run_bounded(Command{
      "/bin/sh",
      {"-c", "readlink /proc/$$/fd/0; echo $$; cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd"}});
  ASSERT_TRUE(run.has_value());
  std::istringstream lines(run->stdout_bytes);
  std::string input, pid, pgid, line;
  std::getline(lines, input);
  std::getline(lines, pid);
  std::getline(lines, pgid);
  std::set<int> fds;
  while (std::getline(lines, line)) fds.insert(std::stoi(line));
  EXPECT_EQ(input, "/dev/null");
  // A group id equal to the pid means the child leads its own group, which the group kills in the
  // tests above depend on.
  EXPECT_EQ(pgid, pid);
  // The parent's set is taken before the run, so any descriptor the run itself leaked would show
  // up as a difference.
  EXPECT_EQ(fds, expected_fds);
}

// The description comes first, then the number in parentheses. An unknown number still gets a
// description.
TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

// Takes the full 30 seconds on purpose.
TEST(RunBoundedDefaultDeadline, HangingChildTimesOutAfterThirtySeconds) {
  TempDir tmp;
  const fs::path pidfile = tmp / "background.pid";
  ScopedEnv background("QUORVEL_STANDIN_BACKGROUND_CHILD", pidfile.string());
  ScopedEnv hang("QUORVEL_STANDIN_HANG", "1");
  const auto started = std::chrono::steady_clock::now();
  // No limits are given, so the default deadline applies. The elapsed check shows it is no shorter
  // than thirty seconds.
  const auto run = run_bounded(kAgents);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  KillOnExit cleanup{read_pid(pidfile)};
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, ExecError::Kind::Timeout);
  EXPECT_GE(elapsed, std::chrono::seconds(30));
  ASSERT_GT(cleanup.pid, 0);
  EXPECT_TRUE(dies_soon(cleanup.pid));
}

}  // namespace
}  // namespace quorvel
