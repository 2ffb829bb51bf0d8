/*
 * Checks `apply_live_counts`, which counts the running processes whose executable file name
 * matches an agent and writes that count into the non-peer agents, and `read_process_table`, which
 * lists running processes by executable path and name. The first test is driven by tables of
 * made-up `ProcessInfo` values. The second spawns a real process from a copy of `sleep`, deletes
 * the copy, and checks that both the table and the count still see it.
 */
#include "cli/process_table.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.hpp"

// Declared so `posix_spawn` can pass this process's environment on to the child.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Holds only the `Agent` fields the live count reads or writes, so whole reports can be compared
// and any change to another field would show as a mismatch.
struct AgentRow {
  std::string id;
  std::optional<std::string> source_kind;
  std::optional<std::uint64_t> live_process_count;
};

// Every other field keeps its default, so a report built from the expected rows compares equal
// only if `apply_live_counts` touched nothing else.
AgentsReport report_of(const std::vector<AgentRow>& rows) {
  AgentsReport report;
  report.schema = "quorvel.agents/v1";
  for (const AgentRow& row : rows) {
    Agent agent;
    agent.id = row.id;
    agent.source_kind = row.source_kind;
    agent.live_process_count = row.live_process_count;
    report.agents.push_back(agent);
  }
  return report;
}

// The path comes first and the name second, in the aggregate order of `ProcessInfo`.
ProcessInfo exe(const std::string& path, const std::string& name = "proc") {
  return ProcessInfo{path, name};
}

// The cases fix the matching rules. The executable file name is compared ignoring case, with one
// optional .exe suffix ("Claude.EXE" counts for claude-code). A new count replaces the CLI's value
// rather than adding to it (codex goes from 3 to 2). Only a source kind of exactly "peer" is left
// alone. When the path has no last component, as with "/" or "/usr/..", the process name is used,
// so "CODEX.exe" counts.
TEST(ApplyLiveCounts, CountsThisMachinesAgentExecutables) {
  using Rows = std::vector<AgentRow>;
  struct Case {
    const char* name;
    Rows agents;
    std::vector<ProcessInfo> processes;
    Rows expected;
  };
  const Case cases[] = {
      {"Claude.EXE counts",
       {{"claude-code", std::nullopt, std::nullopt}},
       {exe("/opt/anthropic/Claude.EXE", "claude")},
       {{"claude-code", std::nullopt, 1}}},
      {"two claude-code agents, the second a peer",
       {{"claude-code", "local", 0}, {"claude-code", "peer", 7}},
       {exe("/usr/bin/claude"), exe("/home/ana/.local/bin/claude")},
       {{"claude-code", "local", 2}, {"claude-code", "peer", 7}}},
      {"no processes: unchanged",
       {{"claude-code", std::nullopt, 5}, {"codex", std::nullopt, std::nullopt}},
       {},
       {{"claude-code", std::nullopt, 5}, {"codex", std::nullopt, std::nullopt}}},
      {"no executable path: skipped even when the process name matches",
       {{"codex", std::nullopt, 4}},
       {ProcessInfo{std::nullopt, "codex"}},
       {{"codex", std::nullopt, 4}}},
      {"path without a last component: the process name counts",
       {{"codex", std::nullopt, std::nullopt}},
       {exe("/", "codex"), exe("/usr/..", "CODEX.exe")},
       {{"codex", std::nullopt, 2}}},
      {"only agents with a count change; others keep the CLI's value",
       {{"claude-code", std::nullopt, std::nullopt},
        {"codex", std::nullopt, 3},
        {"cursor", std::nullopt, 4}},
       {exe("/usr/bin/codex"), exe("/usr/local/bin/Codex")},
       {{"claude-code", std::nullopt, std::nullopt},
        {"codex", std::nullopt, 2},
        {"cursor", std::nullopt, 4}}},
      {"whole names only, from the file name rather than the process name",
       {{"claude-code", std::nullopt, std::nullopt}},
       {exe("/usr/bin/claude-helper", "claude"), exe("/usr/bin/xclaude"),
        exe("/opt/claude/node", "claude"), exe("/usr/bin/claude.exe.exe"),
        exe("/usr/bin/claude.ex")},
       {{"claude-code", std::nullopt, std::nullopt}}},
      {"source kind other than exactly peer counts; agent ids match exactly",
       {{"claude-code", "Peer", std::nullopt}, {"Claude-Code", std::nullopt, std::nullopt}},
       {exe("/usr/bin/claude")},
       {{"claude-code", "Peer", 1}, {"Claude-Code", std::nullopt, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentsReport report = report_of(c.agents);
    apply_live_counts(report, c.processes);
    EXPECT_EQ(report, report_of(c.expected));
  }
}

// A process started from a copy of `sleep`, killed and reaped when the test ends.
class SleepingProcess {
 public:
  // Runs the copied executable with the argument 60 so it stays alive for the whole test.
  explicit SleepingProcess(const fs::path& executable) {
    std::string program = executable.string();
    std::string seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // A pid that is not positive means nothing was started. SIGKILL followed by `waitpid` both ends
  // the child and reaps it.
  ~SleepingProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Checks first that the test binary appears under its own resolved path and the name "unit_tests".
TEST(ReadProcessTable, SeesThisProcessAndAgentsWhoseExecutableWasReplaced) {
  const std::vector<ProcessInfo> before = read_process_table();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(std::find_if(
                before.begin(), before.end(),
                [&](const ProcessInfo& p) { return p.exe_path == self && p.name == "unit_tests"; }),
            before.end());

  // Self-updating agents keep running from an executable that is no longer on disk.
  test::TempDir tmp;
  const fs::path codex = tmp / "codex";
  fs::copy_file("/bin/sleep", codex);
  SleepingProcess agent(codex);
  // Stops before the copy is removed if the spawn did not produce a pid.
  ASSERT_GT(agent.pid(), 0);
  fs::remove(codex);

  const std::vector<ProcessInfo> table = read_process_table();
  // The process must be listed under the deleted file's original path and the name codex.
  EXPECT_NE(std::find(table.begin(), table.end(), ProcessInfo{codex.string(), "codex"}),
            table.end());
  AgentsReport report = report_of({{"codex", std::nullopt, std::nullopt}});
  apply_live_counts(report, table);
  // At least one rather than exactly one, because other codex processes on the machine also match.
  // `value_or(0)` makes an unset count fail.
  EXPECT_GE(report.agents[0].live_process_count.value_or(0), 1u);
}

}  // namespace
}  // namespace quorvel
