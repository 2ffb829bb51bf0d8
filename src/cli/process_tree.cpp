/*
 * Implements ProcessTree on top of a swappable table of system calls. process_calls reads an
 * atomic pointer that ScopedProcessCalls swaps in and later restores, so every kill and wait below
 * goes through whichever table is in force. try_wait looks at the child without reaping it while
 * the group is live. When it sees the child has exited, it kills the group and then reaps the
 * child. terminate kills the group if still live, kills the child, and reaps it. Both share
 * group_live_ and child_.reaped, so the group kill and the reap each happen at most once.
 */
#include "cli/process_tree.hpp"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace quorvel {

namespace {

const ProcessCalls kSystemCalls{};
std::atomic<const ProcessCalls*> current_calls{&kSystemCalls};

// A child ended by SIGKILL gives {true, SIGKILL}; a normal exit with code 3 gives {false, 3}.
ExitStatus exit_status_from_wait(int wait_status) {
  if (WIFSIGNALED(wait_status)) return ExitStatus{true, WTERMSIG(wait_status)};
  return ExitStatus{false, WEXITSTATUS(wait_status)};
}

}  // namespace

const ProcessCalls& process_calls() { return *current_calls.load(std::memory_order_acquire); }

ScopedProcessCalls::ScopedProcessCalls(const ProcessCalls& calls)
    : previous_(current_calls.exchange(&calls, std::memory_order_acq_rel)) {}

ScopedProcessCalls::~ScopedProcessCalls() {
  current_calls.store(previous_, std::memory_order_release);
}

ProcessTree::ProcessTree(ChildProcess child) : child_(std::move(child)), pgid_(child_.pid) {}

ProcessTree::~ProcessTree() { (void)terminate(); }

std::expected<std::optional<ExitStatus>, int> ProcessTree::wait_child(bool block) {
  // Once reaped, `pid` may name another process, so the cached status is returned instead of
  // waiting again; terminate after try_wait therefore never waits on a stranger.
  if (child_.reaped) return child_.reaped;
  int wait_status = 0;
  pid_t got;
  do {
    got = process_calls().waitpid(child_.pid, &wait_status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  // Only possible with WNOHANG: the child is still running.
  if (got == 0) return std::nullopt;
  child_.reaped = exit_status_from_wait(wait_status);
  return child_.reaped;
}

std::expected<std::optional<ExitStatus>, int> ProcessTree::try_wait() {
  // With the group already killed, nothing depends on the child staying unreaped, so an ordinary
  // wait suffices.
  if (!group_live_) return wait_child(false);
  const ProcessCalls& calls = process_calls();
  siginfo_t info{};
  // Linux leaves si_pid untouched when nothing has exited; it was zeroed above.
  if (calls.waitid(P_PID, static_cast<id_t>(child_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return std::nullopt;
    return std::unexpected(errno);
  }
  if (info.si_pid == 0) return std::nullopt;
  // Cleared before the kill, so terminate never repeats the group kill even when this kill fails.
  group_live_ = false;
  // The unreaped child still holds the group id, so this cannot hit a reused group.
  if (calls.kill(-pgid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno);
  auto status = wait_child(true);
  if (!status) return std::unexpected(status.error());
  return *status;
}

std::expected<void, int> ProcessTree::terminate() {
  const bool was_live = std::exchange(group_live_, false);
  int group_error = 0;
  const ProcessCalls& calls = process_calls();
  // errno is saved at once, before the child kill and the wait overwrite it.
  if (was_live && calls.kill(-pgid_, SIGKILL) != 0 && errno != ESRCH) group_error = errno;
  if (!child_.reaped) (void)calls.kill(child_.pid, SIGKILL);
  auto reaped = wait_child(true);
  // The reap is attempted before the group error is returned, so a failed group kill still leaves
  // no zombie.
  if (group_error != 0) return std::unexpected(group_error);
  if (!reaped) return std::unexpected(reaped.error());
  return {};
}

}  // namespace quorvel
