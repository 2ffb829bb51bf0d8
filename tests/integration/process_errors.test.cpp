// The error paths of a child's process group that a real child cannot produce (a group kill the
// system refuses, a wait that fails), reached by putting failing system calls in place. The
// child itself is real: the stand-in, leading its own group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "cli/agents_read.hpp"
#include "cli/process_tree.hpp"
#include "support/standin_test.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace quorvel {
namespace {

using test::ScopedEnv;

int refuse_group_kill(pid_t pid, int signal) {
  if (pid < 0) {
    errno = EPERM;
    return -1;
  }
  return ::kill(pid, signal);
}

int group_already_gone(pid_t pid, int signal) {
  if (pid < 0) {
    errno = ESRCH;
    return -1;
  }
  return ::kill(pid, signal);
}

int waitid_fails(idtype_t, id_t, siginfo_t*, int) {
  errno = EINVAL;
  return -1;
}

int waitid_interrupted(idtype_t, id_t, siginfo_t*, int) {
  errno = EINTR;
  return -1;
}

pid_t waitpid_fails(pid_t, int*, int) {
  errno = ECHILD;
  return -1;
}

// The stand-in in a group of its own; with `hang` it runs until killed, else it exits at once.
pid_t spawn_standin(bool hang) {
  ScopedEnv hang_env("QUORVEL_STANDIN_HANG", hang ? std::optional<std::string>("1") : std::nullopt);
  ScopedEnv data("QUORVEL_STANDIN_DATA", QUORVEL_DEMO_DATA);
  ScopedEnv exit_code("QUORVEL_STANDIN_EXIT_CODE", "3");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {QUORVEL_STANDIN, "agents", "--json", nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, QUORVEL_STANDIN, &actions, &attr,
                               const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Blocks until the child has exited, leaving it unreaped.
void await_exit(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// True while the child waits to be reaped.
bool unreaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

struct TerminateCase {
  const char* name;
  ProcessCalls calls;
  int error;  // 0: success
  bool reaped;
};

TEST(ProcessGroupErrors, TerminateReportsARefusedGroupKillOrAFailedReap) {
  const TerminateCase cases[] = {
      {"group kill refused", {.kill = refuse_group_kill}, EPERM, true},
      {"group already gone", {.kill = group_already_gone}, 0, true},
      {"reap fails", {.waitpid = waitpid_fails}, ECHILD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = spawn_standin(true);
    ASSERT_GT(pid, 0);
    {
      ProcessTree tree(ChildProcess{pid, UniqueFd(), UniqueFd(), std::nullopt});
      ScopedProcessCalls calls(c.calls);
      const auto done = tree.terminate();
      EXPECT_EQ(done ? 0 : done.error(), c.error);
      EXPECT_FALSE(tree.group_live());
      // The child itself is killed in every case, whatever the group kill said.
      if (!c.reaped) await_exit(pid);
      EXPECT_EQ(unreaped(pid), !c.reaped);
    }  // the system's calls are back before the tree goes: its destruction reaps what is left
    EXPECT_FALSE(unreaped(pid));
  }
}

struct TryWaitCase {
  const char* name;
  ProcessCalls calls;
  int error;        // 0: no error
  bool reported;    // the exit status came back
  bool group_live;  // afterwards
};

// The child has exited: what try_wait makes of each failure on its way to the status.
TEST(ProcessGroupErrors, TryWaitReportsAFailedCheckOrARefusedGroupKillWithoutReaping) {
  const TryWaitCase cases[] = {
      {"check fails", {.waitid = waitid_fails}, EINVAL, false, true},
      {"check interrupted: still running", {.waitid = waitid_interrupted}, 0, false, true},
      {"group kill refused", {.kill = refuse_group_kill}, EPERM, false, false},
      {"group already gone", {.kill = group_already_gone}, 0, true, false},
      {"reap fails", {.waitpid = waitpid_fails}, ECHILD, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = spawn_standin(false);
    ASSERT_GT(pid, 0);
    await_exit(pid);
    {
      ProcessTree tree(ChildProcess{pid, UniqueFd(), UniqueFd(), std::nullopt});
      {
        ScopedProcessCalls calls(c.calls);
        const auto polled = tree.try_wait();
        EXPECT_EQ(polled ? 0 : polled.error(), c.error);
        EXPECT_EQ(polled && *polled, c.reported);
        if (c.reported) {
          EXPECT_EQ(**polled, (ExitStatus{false, 3}));
        }
        EXPECT_EQ(tree.group_live(), c.group_live);
        EXPECT_EQ(unreaped(pid), !c.reported);
      }
      // With the system's calls again, destruction reaps what is left.
    }
    EXPECT_FALSE(unreaped(pid));
  }
}

// A run whose group kill or wait fails is a launch failure for the read, also when the CLI
// itself ended well.
TEST(ProcessGroupErrors, AFailedGroupKillOrWaitFailsTheReadWithTheOperatingSystemsError) {
  test::StandinEnv standin;
  const std::pair<ProcessCalls, std::string> cases[] = {
      {{.kill = refuse_group_kill}, "Operation not permitted (os error 1)"},
      {{.waitid = waitid_fails}, "Invalid argument (os error 22)"},
  };
  for (const auto& [fake, error] : cases) {
    SCOPED_TRACE(error);
    ScopedProcessCalls calls(fake);
    const AgentsResult r = read_agents(Scope::Local);
    EXPECT_EQ(r.health, Health::Red);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_NE(
        r.error->find("\n\nTechnical details: could not launch " + std::string(QUORVEL_STANDIN) +
                      " (" + error + "). Resolved via: QUORVEL_CLI environment override."),
        std::string::npos)
        << *r.error;
  }
}

}  // namespace
}  // namespace quorvel
