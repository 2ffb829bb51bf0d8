// A spawned child and the process group it leads. The group is killed with SIGKILL once, as soon
// as the child is seen to have exited (or on terminate/destruction), and the child is always
// reaped.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <expected>
#include <optional>

#include "base/unique_fd.hpp"
#include "cli/run_bounded.hpp"

namespace quorvel {

// The system calls a ProcessTree makes. Tests put failing ones in place to reach the error paths
// (a refused group kill, a failing wait) that a real child cannot be made to produce.
struct ProcessCalls {
  int (*kill)(pid_t, int) = ::kill;
  pid_t (*waitpid)(pid_t, int*, int) = ::waitpid;
  int (*waitid)(idtype_t, id_t, siginfo_t*, int) = ::waitid;
};

// The calls in force: the system's, unless a ScopedProcessCalls holds others.
const ProcessCalls& process_calls();

// Tests only: every ProcessTree uses `calls` while this lives. Put in place and remove it while
// no run is in flight.
class ScopedProcessCalls {
 public:
  explicit ScopedProcessCalls(const ProcessCalls& calls);
  ~ScopedProcessCalls();
  ScopedProcessCalls(const ScopedProcessCalls&) = delete;
  ScopedProcessCalls& operator=(const ScopedProcessCalls&) = delete;

 private:
  const ProcessCalls* previous_;
};

// The spawned process with the parent's ends of its output pipes.
struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
  // Set once the child has been reaped; from then on `pid` may name another process.
  std::optional<ExitStatus> reaped;
};

class ProcessTree {
 public:
  // The child must lead its own process group (pgid == pid) and be unreaped.
  explicit ProcessTree(ChildProcess child);
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;
  // Terminates (error discarded); the pipe ends still held close with `child`.
  ~ProcessTree();

  ChildProcess& child() { return child_; }
  pid_t pgid() const { return pgid_; }
  bool group_live() const { return group_live_; }

  // The exit status once the child has ended, nothing while it runs, or an errno. While the group
  // is live the check does not reap, so the group id cannot be reused before the group is killed.
  std::expected<std::optional<ExitStatus>, int> try_wait();

  // Kills the group (at most once), then kills and reaps the child. ESRCH from the group kill is
  // success: the group is already gone.
  std::expected<void, int> terminate();

 private:
  std::expected<std::optional<ExitStatus>, int> wait_child(bool block);

  ChildProcess child_;
  pid_t pgid_;
  bool group_live_ = true;
};

}  // namespace quorvel
