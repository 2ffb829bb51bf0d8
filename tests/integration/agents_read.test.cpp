// The agents read end to end: the stand-in CLI as a real child, every outcome as a result.
#include "cli/agents_read.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report/json_read.hpp"
#include "support/standin_test.hpp"
#include "support/test_env.hpp"
#include "support/wait_until.hpp"

namespace quorvel {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Separates the user-facing text of a launch failure from its technical details, as the expected
// texts below join them.
constexpr std::string_view kMarker = "\n\nTechnical details: ";

// Every read here runs the stand-in on the demo data, with a private home.
class AgentsRead : public test::StandinTest {};

// Environment variables for one case and the error expected. The last test treats `expected_error`
// as a substring, and an empty one there means the read should succeed.
struct FailureCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  std::string expected_error;
};

// Every failure still reports Red, no report, and the command, path and resolution that were used.
TEST_F(AgentsRead, CliFailuresBecomeRedResultsWithTheirTexts) {
  const FailureCase cases[] = {
      {"exit 2 with stderr",
       {{"QUORVEL_STANDIN_EXIT_CODE", "2"}, {"QUORVEL_STANDIN_STDERR", "boom\n"}},
       "Quorvel CLI exited with status 2.\nboom"},
      {"exit 1 silent",
       {{"QUORVEL_STANDIN_EXIT_CODE", "1"}},
       "Quorvel CLI exited with status 1.\n(no stderr output)"},
      {"exit 255 ignores stdout",
       {{"QUORVEL_STANDIN_EXIT_CODE", "255"}, {"QUORVEL_STANDIN_STDERR", "  spaced out \n\n"}},
       "Quorvel CLI exited with status 255.\nspaced out"},
      {"Unicode white space trimmed like blanks are judged",
       {{"QUORVEL_STANDIN_EXIT_CODE", "3"},
        {"QUORVEL_STANDIN_STDERR", "\u00a0\u3000 boom\u2003\u2029\n"}},
       "Quorvel CLI exited with status 3.\nboom"},
      {"stderr of no-break spaces only is no output",
       {{"QUORVEL_STANDIN_EXIT_CODE", "4"}, {"QUORVEL_STANDIN_STDERR", "\u00a0\u202f\n"}},
       "Quorvel CLI exited with status 4.\n(no stderr output)"},
      {"invalid UTF-8 in stderr replaced",
       {{"QUORVEL_STANDIN_EXIT_CODE", "5"}, {"QUORVEL_STANDIN_STDERR", "bad \xc3\x28\xff end\n"}},
       "Quorvel CLI exited with status 5.\nbad \ufffd(\ufffd end"},
      {"killed by a signal",
       {{"QUORVEL_STANDIN_SIGNAL", "9"}},
       "Quorvel CLI exited with status signal.\n(no stderr output)"},
      {"output over the cap",
       {{"QUORVEL_STANDIN_PRINT_BYTES", "9000000"}},
       "Quorvel CLI produced more than 8388608 bytes of output; the capture was truncated and "
       "cannot be parsed."},
  };
  // Cases worth noting: on exit 255 stdout is ignored and stderr "  spaced out \n\n" is trimmed to
  // "spaced out". A signal reads as "status signal". 9,000,000 bytes of output pass the
  // 8,388,608-byte cap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each `ScopedEnv` restores its variable when this vector is destroyed at the end of the
    // iteration, so one case's settings never reach the next.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (auto [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
    AgentsResult r = read_agents(Scope::Local);
    EXPECT_EQ(r.health, Health::Red);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(r.error, c.expected_error);
    EXPECT_EQ(r.command, std::string(QUORVEL_STANDIN) + " agents --json");
    EXPECT_EQ(r.cli_path, QUORVEL_STANDIN);
    EXPECT_EQ(r.cli_resolved_via, "QUORVEL_CLI environment override");
  }
}

// 300,000 bytes of stderr: the first 262,144 kept, trimmed, then the note.
TEST_F(AgentsRead, StderrOverTheCapEndsWithTheTruncationNote) {
  // 60,000 repeats of the 5-byte "  ab\n" make 300,000 bytes, which is past the cap.
  ScopedEnv code("QUORVEL_STANDIN_EXIT_CODE", "1");
  ScopedEnv text("QUORVEL_STANDIN_STDERR", "  ab\n");
  ScopedEnv repeat("QUORVEL_STANDIN_STDERR_REPEAT", "60000");
  AgentsResult r = read_agents(Scope::Local);
  std::string kept;
  while (kept.size() < 262'144) kept += "  ab\n";
  // 262,144 = 52,428 whole repeats (262,140 bytes) plus "  ab". The kept text thus ends in "ab";
  // trimming removes only the two leading spaces, hence `substr(2)`.
  kept.resize(262'144);
  EXPECT_EQ(r.error, "Quorvel CLI exited with status 1.\n" + kept.substr(2) +
                         "\n[stderr truncated at 262144 bytes]");
}

// C3 28 FF at the end of some texts: each maximal invalid part becomes one U+FFFD, and the
// report reads as it would without them.
TEST_F(AgentsRead, InvalidUtf8InTheReportIsReplacedAndTheReadSucceeds) {
  // A clean read of the same data serves as the baseline for the spoiled one.
  AgentsResult clean = read_agents(Scope::Local);
  ScopedEnv spoil("QUORVEL_STANDIN_INVALID_UTF8", "1");
  AgentsResult r = read_agents(Scope::Local);
  ASSERT_TRUE(r.report.has_value()) << r.error.value_or("");
  ASSERT_TRUE(clean.report.has_value());
  // The replacement text is appended where the bytes were, and the rest of the field is unchanged.
  EXPECT_EQ(r.report->generated_from, clean.report->generated_from + "\ufffd(\ufffd");
  ASSERT_EQ(r.report->agents.size(), clean.report->agents.size());
  std::size_t spoiled = 0;
  for (std::size_t i = 0; i < r.report->agents.size(); ++i) {
    const auto& narrative = r.report->agents[i].role_narrative;
    const auto& before = clean.report->agents[i].role_narrative;
    // Agents without a narrative are skipped, and `spoiled` makes sure at least one was compared.
    if (!before) continue;
    EXPECT_EQ(narrative, *before + "\ufffd(\ufffd");
    ++spoiled;
  }
  EXPECT_GT(spoiled, 0u);
  // The replaced text leaves the health as it was.
  EXPECT_EQ(r.health, clean.health);
}

// The output must be exactly one JSON object: an array, text before or after it, or nothing at all
// fails.
TEST_F(AgentsRead, OutputThatIsNotAReportFailsToParse) {
  const std::pair<const char*, const char*> cases[] = {
      {"empty array", "[]"},
      {"log line first", "reading agents...\n{\"schema\":\"s\"}"},
      {"trailing word", "{\"schema\":\"s\"}\ndone\n"},
      {"empty output", ""},
  };
  for (auto [name, out] : cases) {
    SCOPED_TRACE(name);
    ScopedEnv stdout_text("QUORVEL_STANDIN_STDOUT", out);
    AgentsResult r = read_agents(Scope::Local);
    EXPECT_EQ(r.health, Health::Red);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with("Could not parse CLI JSON output: ")) << *r.error;
    // A reason must follow the fixed prefix, not the prefix alone.
    EXPECT_GT(r.error->size(), std::string_view("Could not parse CLI JSON output: ").size());
  }
}

// The deadline is shown in whole seconds in the message, here "1s".
TEST_F(AgentsRead, TimeoutKillsTheCliAndSaysSo) {
  ScopedEnv hang("QUORVEL_STANDIN_HANG", "1");
  AgentsResult r = read_agents(Scope::Local, RunLimits{.deadline = std::chrono::seconds(1)});
  EXPECT_EQ(r.health, Health::Red);
  EXPECT_EQ(r.error,
            "Quorvel CLI did not finish within 1s; the process was killed. If this recurs, run the "
            "command below in a terminal to see where it hangs.");
}

// An override names one path, so the error lists no places tried. The command still shows that
// path although it never ran.
TEST_F(AgentsRead, MissingOverrideGivesTheLaunchTextWithoutTriedBlock) {
  ScopedEnv missing("QUORVEL_CLI", (home / "nope" / "quorvel").string());
  AgentsResult r = read_agents(Scope::Local);
  std::string path = (home / "nope" / "quorvel").string();
  EXPECT_EQ(
      r.error,
      "Quorvel isn't installed on this computer yet, or the tray can't find it.\nGet it at " +
          std::string(kDownloadPage) + ", then press refresh." + std::string(kMarker) +
          "could not launch " + path +
          " (No such file or directory (os error 2)). Resolved via: QUORVEL_CLI environment "
          "override.\nTo point the tray at an engine yourself: set QUORVEL_CLI, or cli_path in "
          "~/.quorvel/tray.json.");
  EXPECT_EQ(r.command, path + " agents --json");
}

// Skipped where a real install sits at a fixed location, because the search would find it.
TEST_F(AgentsRead, CliFoundNowhereListsEveryPlaceTried) {
  for (const char* p : {"/usr/local/bin/quorvel", "/opt/homebrew/bin/quorvel"}) {
    if (std::filesystem::exists(p)) GTEST_SKIP() << p << " exists on this machine";
  }
  // With no override, no `QUORVEL_HOME`, `HOME` in a temp folder and `PATH` pointing at an empty
  // folder, every place searched is absent. Each is listed in search order.
  ScopedEnv no_cli("QUORVEL_CLI", std::nullopt);
  ScopedEnv no_qhome("QUORVEL_HOME", std::nullopt);
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv path("PATH", (home / "empty-bin").string());
  AgentsResult r = read_agents(Scope::Federated);
  std::string cfg = (home / ".quorvel" / "tray.json").string();
  std::string local_bin = (home / ".local/bin/quorvel").string();
  EXPECT_EQ(
      r.error,
      "Quorvel isn't installed on this computer yet, or the tray can't find it.\nGet it at " +
          std::string(kDownloadPage) + ", then press refresh." + std::string(kMarker) +
          "could not launch quorvel (No such file or directory (os error 2)). Resolved via: "
          "PATH lookup.\nLocations tried:\n  - QUORVEL_CLI environment override (not set)\n  - " +
          cfg + " (not present)\n  - " + local_bin +
          " (not present)\n  - /usr/local/bin/quorvel (not present)\n  - "
          "/opt/homebrew/bin/quorvel (not present)\nTo point the tray at an engine yourself: "
          "set QUORVEL_CLI, or cli_path in ~/.quorvel/tray.json.");
  // When nothing is found, the bare name is run through `PATH`, and the command shows that name.
  EXPECT_EQ(r.command, "quorvel agents --json --federated");
  EXPECT_EQ(r.cli_resolved_via, "PATH lookup");
}

// A configured name without a slash names a file in the working folder; PATH holds another
// program of that name, which must not be the one that runs.
TEST_F(AgentsRead, BareConfiguredCliPathRunsTheFileInTheWorkingFolder) {
  namespace fs = std::filesystem;
  fs::create_directories(home / "work");
  fs::create_symlink(QUORVEL_STANDIN, home / "work" / "quorvel-cfg");
  fs::create_directories(home / "bin");
  // A `PATH` lookup would run `/bin/false` and fail with an exit status, so a successful read
  // shows the working-folder file ran.
  fs::create_symlink("/bin/false", home / "bin" / "quorvel-cfg");
  home.write("q/tray.json", R"({"cli_path": "quorvel-cfg"})");
  ScopedEnv no_cli("QUORVEL_CLI", std::nullopt);
  ScopedEnv path("PATH", (home / "bin").string());
  const fs::path old_cwd = fs::current_path();
  // The working folder is restored right after the read, before any check, so later tests run from
  // the original folder.
  fs::current_path(home / "work");
  AgentsResult r = read_agents(Scope::Local);
  fs::current_path(old_cwd);
  EXPECT_EQ(r.error, std::nullopt);
  // A bare configured name is reported with "./" in front, which keeps it out of a `PATH` search.
  EXPECT_EQ(r.cli_path, "./quorvel-cfg");
  EXPECT_EQ(r.command, "./quorvel-cfg agents --json");
  EXPECT_TRUE(r.report.has_value());
}

// One log across both reads proves exactly two runs, in this order, with these arguments.
TEST_F(AgentsRead, DemoReadsSucceedForBothScopes) {
  TempDir logdir;
  ScopedEnv log("QUORVEL_STANDIN_LOG", (logdir / "log").string());
  AgentsResult local = read_agents(Scope::Local);
  AgentsResult federated = read_agents(Scope::Federated);
  for (const AgentsResult* r : {&local, &federated}) {
    EXPECT_EQ(r->error, std::nullopt);
    ASSERT_TRUE(r->report.has_value());
    EXPECT_FALSE(r->report->agents.empty());
    EXPECT_NE(r->health, Health::Red);
  }
  EXPECT_EQ(federated.command, std::string(QUORVEL_STANDIN) + " agents --json --federated");
  EXPECT_TRUE(federated.report->sources.has_value());
  EXPECT_EQ(test::read_file(logdir / "log"), "agents --json\nagents --json --federated\n");
}

// A read of a large report, valid or not, leaves the reading thread no large buffers.
TEST_F(AgentsRead, ALargeReadLeavesNoLargeBuffersBehind) {
  std::string agents;
  // Entries of roughly 130 bytes are added until the text exceeds three times the kept capacity.
  for (int i = 0; agents.size() < 3 * kKeptReaderCapacity; ++i) {
    agents += R"({"id":"agent-)" + std::to_string(i) + R"(","role_narrative":")" +
              std::string(100, 'x') + R"("},)";
  }
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"valid", R"({"schema":"s","agents":[)" + agents + R"({"id":"last"}]})", true},
      {"invalid", R"({"schema":"s","agents":[)" + agents + R"({}]})", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("QUORVEL_STANDIN_OUTPUT_FILE", dir.write("out.json", c.text).string());
    const AgentsResult r = read_agents(Scope::Local);
    EXPECT_EQ(r.report.has_value(), c.valid) << r.error.value_or("");
    // Checked after each read, failed or not: the reader's workspace is back to at most the kept
    // capacity.
    EXPECT_LE(reader_workspace_capacity(), kKeptReaderCapacity);
  }
}

// Real processes named like the agents' executables, until the scope ends.
class RunningExecutables {
 public:
  // Each name is a copy of `/bin/sleep`, so the running process's executable carries that name.
  // `skip_existing` reuses a copy made earlier.
  RunningExecutables(const std::filesystem::path& folder,
                     std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::filesystem::path exe = folder / name;
      std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::skip_existing);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl(exe.c_str(), name, "30", nullptr);
        ::_exit(127);
      }
      pids_.push_back(pid);
      // The exec has happened once /proc shows the new executable.
      const auto link = "/proc/" + std::to_string(pid) + "/exe";
      // Polls `/proc/<pid>/exe` every 5 ms for up to 2 s. Before the exec it still points at the
      // test program, so reads made earlier would not see the name.
      test::wait_until(
          [&] {
            std::error_code ec;
            return std::filesystem::read_symlink(link, ec) == exe;
          },
          std::chrono::seconds(2), std::chrono::milliseconds(5));
    }
  }
  // Kills and reaps every child, so none outlives the test or stays a zombie.
  ~RunningExecutables() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Not copyable: a copy would kill and wait for the same processes twice.
  RunningExecutables(const RunningExecutables&) = delete;
  RunningExecutables& operator=(const RunningExecutables&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The CLI's counts say nobody runs, and no agent is live otherwise: only the tray's own count
// can raise a count or make the read Green.
constexpr const char* kIdleReport =
    R"({"schema":"s","agents":[{"id":"codex","live_process_count":0},)"
    R"({"id":"codex","source_kind":"peer","live_process_count":5},)"
    R"({"id":"claude-code"},)"
    R"({"id":"cursor","live_process_count":0}]})";

// The process names differ from the agent ids in case and ending. The test still expects them to
// count for codex and claude-code in both scopes.
TEST_F(AgentsRead, RunningAgentExecutablesSetTheLocalCountsForBothScopes) {
  ScopedEnv report("QUORVEL_STANDIN_STDOUT", kIdleReport);
  RunningExecutables running(home.path(), {"Codex.EXE", "claude"});
  for (Scope scope : {Scope::Local, Scope::Federated}) {
    SCOPED_TRACE(scope == Scope::Federated ? "federated" : "local");
    AgentsResult r = read_agents(scope);
    ASSERT_TRUE(r.report.has_value()) << r.error.value_or("");
    const auto& agents = r.report->agents;
    ASSERT_EQ(agents.size(), 4u);
    // Other codex or claude processes may run on this machine too.
    EXPECT_GE(agents[0].live_process_count.value_or(0), 1u);
    // The peer's entry keeps its own count; local processes do not change it.
    EXPECT_EQ(agents[1].live_process_count, 5u);  // a peer's count is the peer's
    EXPECT_GE(agents[2].live_process_count.value_or(0), 1u);
    EXPECT_EQ(agents[3].live_process_count, 0u);  // nothing seen: the CLI's value stays
    // `kIdleReport` gives no other sign of life, so Green here comes from the process counts
    // alone.
    EXPECT_EQ(r.health, Health::Green);           // live by the count alone
  }
}

// The process table is read once, only when the CLI's output parsed as a report. Launch failures,
// exit codes, signals, the cap and bad output all skip it.
TEST_F(AgentsRead, ProcessTableIsReadOnlyAfterASuccessfulParseForBothScopes) {
  const FailureCase cases[] = {
      {"success", {{"QUORVEL_STANDIN_STDOUT", kIdleReport}}, ""},
      {"non-zero exit", {{"QUORVEL_STANDIN_EXIT_CODE", "2"}}, "exited"},
      {"killed by a signal", {{"QUORVEL_STANDIN_SIGNAL", "9"}}, "exited"},
      {"output over the cap", {{"QUORVEL_STANDIN_PRINT_BYTES", "9000000"}}, "produced more"},
      {"not a report", {{"QUORVEL_STANDIN_STDOUT", "[]"}}, "Could not parse"},
      {"cannot launch", {{"QUORVEL_CLI", "/nonexistent/quorvel"}}, "isn't installed"},
  };
  for (const auto& c : cases) {
    for (Scope scope : {Scope::Local, Scope::Federated}) {
      SCOPED_TRACE(std::string(c.name) + (scope == Scope::Federated ? ", federated" : ", local"));
      std::vector<std::unique_ptr<ScopedEnv>> env;
      for (auto [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
      int reads = 0;
      // The third argument stands in for the table reader; `{}` keeps the default limits.
      AgentsResult r = read_agents(scope, {}, [&reads] {
        ++reads;
        return read_process_table();
      });
      const bool succeeded = c.expected_error.empty();
      EXPECT_EQ(reads, succeeded ? 1 : 0);
      EXPECT_EQ(r.report.has_value(), succeeded);
      // On failure, only a distinctive part of the error is checked.
      if (!succeeded) {
        EXPECT_NE(r.error.value_or("").find(c.expected_error), std::string::npos) << *r.error;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
