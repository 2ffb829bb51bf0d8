// The roster commands against the stand-in CLI as a real child process; the stand-in's
// invocation log counts the runs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/roster.hpp"
#include "integration/standin_cli_test.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using RosterCommands = test::StandinCliTest;

struct RosterFailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  RunLimits limits;
  std::string error;  // exact, or the start when `prefix`
  bool prefix = false;
};

// The expected texts show the order the error keeps: the exit status in one sentence, then the
// captured stderr trimmed, else stdout, else "(no output)". In "exit with stderr", stdout is set
// to "ignored" and never appears, and "  boom\n" becomes "boom".
TEST_F(RosterCommands, RosterFailuresAreWholeSentences) {
  // A path under the test's home that is never created, so the launch fails with ENOENT and the
  // operating system's text appears word for word inside the expected sentence.
  const std::string missing = (home_ / "missing/quorvel").string();
  const RosterFailureCase cases[] = {
      {"missing executable",
       {{"QUORVEL_CLI", missing}},
       {},
       "Failed to launch Quorvel CLI (" + missing + "): No such file or directory (os error 2)."},
      {"time-out",
       {{"QUORVEL_STANDIN_HANG", "1"}},
       {.deadline = 1s},
       "Quorvel CLI did not finish within 1s; the process was killed."},
      {"exit with stderr",
       {{"QUORVEL_STANDIN_EXIT_CODE", "2"},
        {"QUORVEL_STANDIN_STDERR", "  boom\n"},
        {"QUORVEL_STANDIN_STDOUT", "ignored"}},
       {},
       "Quorvel CLI exited with status 2.\nboom"},
      {"exit with stdout only",
       {{"QUORVEL_STANDIN_EXIT_CODE", "1"}, {"QUORVEL_STANDIN_STDOUT", "no such agent\n"}},
       {},
       "Quorvel CLI exited with status 1.\nno such agent"},
      {"exit with nothing",
       {{"QUORVEL_STANDIN_EXIT_CODE", "3"}, {"QUORVEL_STANDIN_STDOUT", ""}},
       {},
       "Quorvel CLI exited with status 3.\n(no output)"},
      {"exit with Unicode white space only",
       {{"QUORVEL_STANDIN_EXIT_CODE", "6"},
        {"QUORVEL_STANDIN_STDERR", "\u00a0\n"},
        {"QUORVEL_STANDIN_STDOUT", "\u3000\u2003"}},
       {},
       "Quorvel CLI exited with status 6.\n(no output)"},
      {"exit with invalid UTF-8 on stderr",
       {{"QUORVEL_STANDIN_EXIT_CODE", "7"}, {"QUORVEL_STANDIN_STDERR", "\xff no \xc3\x28"}},
       {},
       "Quorvel CLI exited with status 7.\n\ufffd no \ufffd("},
      {"ended by a signal",
       {{"QUORVEL_STANDIN_SIGNAL", "9"}},
       {},
       "Quorvel CLI exited with status signal.\n(no output)"},
      {"output over the cap",
       {{"QUORVEL_STANDIN_PRINT_BYTES", "9000000"}},
       {},
       "Quorvel CLI produced more than 8388608 bytes of output; the capture was truncated and "
       "cannot be parsed."},
      {"not a roster", {{"QUORVEL_STANDIN_STDOUT", "[]"}}, {}, "Roster JSON did not parse: ", true},
      {"row without id",
       {{"QUORVEL_STANDIN_STDOUT", R"({"schema":"s","agents":[{"label":"x"}]})"}},
       {},
       "Roster JSON did not parse: missing field `id`",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RosterResult result = with_env(c.env, [&] { return read_roster(c.limits); });

    EXPECT_EQ(result.report, std::nullopt);
    // A read that wrongly succeeds has no error, and "(none)" then fails the comparison with a
    // readable message instead of an empty one.
    const std::string error = result.error.value_or("(none)");
    // Only the parse failures use a prefix, because their tail is the JSON parser's own wording.
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// The stand-in spoils every label with C3 28 FF: each becomes its text, U+FFFD, "(" and U+FFFD.
TEST_F(RosterCommands, InvalidUtf8InTheRosterIsReplacedAndTheReadSucceeds) {
  // The clean read runs before the variable is set, so the two reads differ only in the spoiled
  // labels.
  const RosterResult clean = read_roster();
  set("QUORVEL_STANDIN_INVALID_UTF8", "1");
  const RosterResult spoiled = read_roster();
  ASSERT_TRUE(clean.report.has_value()) << clean.error.value_or("");
  ASSERT_TRUE(spoiled.report.has_value()) << spoiled.error.value_or("");
  ASSERT_EQ(spoiled.report->agents.size(), clean.report->agents.size());
  std::size_t labels = 0;
  for (std::size_t i = 0; i < clean.report->agents.size(); ++i) {
    const auto& before = clean.report->agents[i].label;
    // A row with no label gets no bytes added, so only labelled rows are compared and counted.
    if (!before) continue;
    EXPECT_EQ(spoiled.report->agents[i].label, *before + "\ufffd(\ufffd");
    ++labels;
  }
  // Without this, a roster with no labels would pass while checking nothing.
  EXPECT_GT(labels, 0u);
}

// Absent fields take their defaults: no label, detected false, enabled true, manifest false. An
// unknown field such as "colour" is ignored rather than failing the read.
TEST_F(RosterCommands, RowsTakeTheirDefaults) {
  set("QUORVEL_STANDIN_STDOUT",
      R"({"schema":"v9","agents":[{"id":"a"},)"
      R"({"id":"b","label":"B","detected":true,"enabled":false,"manifest":true,"colour":1}]})");
  const RosterResult full = read_roster();
  const RosterReport expected{
      .schema = "v9",
      .agents = {
          {.id = "a", .label = std::nullopt, .detected = false, .enabled = true, .manifest = false},
          {.id = "b", .label = "B", .detected = true, .enabled = false, .manifest = true}}};
  EXPECT_EQ(full, (RosterResult{.report = expected, .error = std::nullopt}));

  set("QUORVEL_STANDIN_STDOUT", R"({"schema":"quorvel.roster/v1"})");
  const RosterResult empty = read_roster();
  ASSERT_TRUE(empty.report.has_value()) << empty.error.value_or("");
  EXPECT_TRUE(empty.report->agents.empty());
  EXPECT_EQ(empty.error, std::nullopt);
}

// The report returned is the CLI's own list after the change, not an edit made locally, so it
// shows the second row unchanged as well.
TEST_F(RosterCommands, AChangeRefreshesThenRereadsTheRosterAsTheCliReportsIt) {
  std::vector<std::size_t> refreshed_after;
  // Records how many runs were logged when refresh was called: 1 and 3 place each refresh after a
  // change and before its list.
  auto refresh = [&] { refreshed_after.push_back(runs().size()); };

  const RosterResult disabled = change_agent_enabled_and_reread("claude-code", false, refresh);
  ASSERT_TRUE(disabled.report.has_value()) << disabled.error.value_or("");
  EXPECT_EQ(disabled.report->agents.at(0), (RosterAgent{.id = "claude-code",
                                                        .label = "Claude Code",
                                                        .detected = true,
                                                        .enabled = false,
                                                        .manifest = true}));
  // Only the named agent changes; the second row keeps its enabled flag.
  EXPECT_TRUE(disabled.report->agents.at(1).enabled);

  const RosterResult enabled = change_agent_enabled_and_reread("claude-code", true, refresh);
  ASSERT_TRUE(enabled.report.has_value()) << enabled.error.value_or("");
  EXPECT_TRUE(enabled.report->agents.at(0).enabled);

  EXPECT_EQ(runs(), (std::vector<std::string>{"agents disable claude-code", "agents list --json",
                                              "agents enable claude-code", "agents list --json"}));
  // The refresh runs between the change and the re-read.
  EXPECT_EQ(refreshed_after, (std::vector<std::size_t>{1, 3}));
}

// "Claude" is refused before anything runs, so the log stays empty. "nobody" passes that check but
// the CLI rejects it, and the failed disable ends the call before the refresh and the list.
TEST_F(RosterCommands, ARejectedIdOrAFailedChangeNeitherRefreshesNorRereads) {
  int refreshes = 0;
  auto refresh = [&] { ++refreshes; };

  EXPECT_EQ(change_agent_enabled_and_reread("Claude", true, refresh),
            (RosterResult{.report = std::nullopt, .error = "Invalid agent id: \"Claude\""}));
  EXPECT_TRUE(runs().empty());

  EXPECT_EQ(change_agent_enabled_and_reread("nobody", false, refresh),
            (RosterResult{.report = std::nullopt,
                          .error = "Quorvel CLI exited with status 1.\nno such agent: nobody"}));
  // Only the disable was logged: a failed change never reaches the re-read.
  EXPECT_EQ(runs(), std::vector<std::string>{"agents disable nobody"});
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace quorvel
