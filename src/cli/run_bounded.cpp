#include "cli/run_bounded.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/unique_fd.hpp"
#include "cli/capped_reader.hpp"
#include "cli/process_tree.hpp"

extern char** environ;

namespace quorvel {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{25};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec, so a child spawned concurrently by another run cannot inherit (and
// hold open) this run's pipes. Ends are kept above 2 so the child's dup2 never overwrites them.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd ends[2]{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    end.reset(moved);
  }
  return Pipe{std::move(ends[0]), std::move(ends[1])};
}

// posix_spawn objects released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The child gets /dev/null as input, the pipes as outputs, its own process group, an empty
// signal mask and default SIGPIPE (the tray's own dispositions must not leak into the CLI).
int configure(SpawnSetup& s, const Pipe& out, const Pipe& err) {
  int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out.write_end.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, err.write_end.get(), 2);
  if (rc != 0) return rc;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  rc = posix_spawnattr_setflags(
      &s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  return rc;
}

// glibc's posix_spawnp reports a failed exec (ENOENT, EACCES, ...) as its return value.
std::expected<ChildProcess, int> spawn_child(const Command& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  SpawnSetup setup;
  if (int rc = configure(setup, *out, *err); rc != 0) return std::unexpected(rc);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr,
                                argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return ChildProcess{pid, std::move(out->read_end), std::move(err->read_end), std::nullopt};
}

// Sleeps between polls of the child, but wakes as soon as it exits when a pidfd is available,
// so a run that ends at once does not pay for a whole interval.
class ExitWaiter {
 public:
  explicit ExitWaiter(pid_t pid) : pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  void pause() {
    if (!pidfd_ || woke_) {
      std::this_thread::sleep_for(kPollInterval);
      return;
    }
    pollfd entry{pidfd_.get(), POLLIN, 0};
    // Readable means exited; should the next check still see it running, fall back to sleeping
    // rather than spinning on a descriptor that stays readable.
    if (::poll(&entry, 1, static_cast<int>(kPollInterval.count())) > 0) woke_ = true;
  }

 private:
  UniqueFd pidfd_;
  bool woke_ = false;
};

UniqueFd piped(UniqueFd fd, const char* expectation) {
  if (!fd) {
    std::fprintf(stderr, "%s\n", expectation);
    std::abort();
  }
  return fd;
}

struct WaitOutcome {
  std::optional<ExitStatus> status;
  int error = 0;
  bool timed_out = false;
};

WaitOutcome wait_for_exit(ProcessTree& tree, milliseconds deadline) {
  ExitWaiter waiter(tree.child().pid);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto polled = tree.try_wait();
    if (!polled) return WaitOutcome{std::nullopt, polled.error(), false};
    if (*polled) return WaitOutcome{**polled, 0, false};
    if (std::chrono::steady_clock::now() - start >= deadline) {
      return WaitOutcome{std::nullopt, 0, true};
    }
    waiter.pause();
  }
}

}  // namespace

std::expected<BoundedOutput, ExecError> run_bounded(const Command& command,
                                                    const RunLimits& limits) {
  using Kind = ExecError::Kind;
  auto child = spawn_child(command);
  if (!child) return std::unexpected(ExecError{Kind::Io, child.error()});
  ProcessTree tree(std::move(*child));

  auto out = spawn_capped_reader(
      piped(std::move(tree.child().stdout_pipe), "stdout was piped above"), limits.stdout_cap);
  if (!out) return std::unexpected(ExecError{Kind::Io, out.error()});
  auto err = spawn_capped_reader(
      piped(std::move(tree.child().stderr_pipe), "stderr was piped above"), limits.stderr_cap);
  if (!err) return std::unexpected(ExecError{Kind::Io, err.error()});

  const WaitOutcome waited = wait_for_exit(tree, limits.deadline);
  const auto terminated = tree.terminate();
  Capture out_capture = std::move(*out).finish(limits.reader_wait);
  Capture err_capture = std::move(*err).finish(limits.reader_wait);

  if (!terminated) return std::unexpected(ExecError{Kind::Io, terminated.error()});
  if (waited.error != 0) return std::unexpected(ExecError{Kind::Io, waited.error});
  if (waited.timed_out) return std::unexpected(ExecError{Kind::Timeout, 0});
  return BoundedOutput{std::move(out_capture.bytes), std::move(err_capture.bytes), *waited.status,
                       out_capture.truncated, err_capture.truncated};
}

}  // namespace quorvel
