// The failure texts of the agents read and of the roster commands, from one builder: the
// sentences they share must stay word for word, and their differences must stay theirs.
#include "cli/failure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Detail = CliFailureWording::Detail;
using RunOutcome = std::expected<BoundedOutput, ExecError>;

// The two wordings differ in every field. kAgents reads only stderr and carries time-out advice;
// kRoster falls back to stdout and carries none. The launch texts have distinct prefixes, so a row
// shows which wording produced it.
const CliFailureWording kAgents{
    .detail = Detail::Stderr, .timeout_advice = "Advice.", .launch_failure = [](int error) {
      return "launch " + std::to_string(error);
    }};
const CliFailureWording kRoster{
    .detail = Detail::StderrElseStdout, .timeout_advice = "", .launch_failure = [](int error) {
      return "roster launch " + std::to_string(error);
    }};

// Builds a normal exit with the given code and output. stdout is never marked truncated here, so
// only err_cut drives the stderr note, and the empty default stdout keeps the roster fallback out
// of play unless a row passes some.
RunOutcome exited(int code, std::string err, std::string out = "", bool err_cut = false) {
  return BoundedOutput{.stdout_bytes = std::move(out),
                       .stderr_bytes = std::move(err),
                       .status = {.signaled = false, .code = code},
                       .stdout_truncated = false,
                       .stderr_truncated = err_cut};
}

TEST(CliFailureText, BothReadersShareTheirSentencesAndKeepTheirDifferences) {
  // The stderr_cap of 20 is the figure the truncation note reports, and the stdout_cap of 100 the
  // figure the over-the-cap text reports. The 7s deadline appears in the time-out texts as "7s".
  const RunLimits limits{.deadline = 7s, .stdout_cap = 100, .stderr_cap = 20};
  const BoundedOutput signaled{.stdout_bytes = "",
                               .stderr_bytes = "",
                               .status = {.signaled = true, .code = 9},
                               .stdout_truncated = false,
                               .stderr_truncated = false};
  // With stdout_truncated set, both wordings expect the same over-the-cap sentence in place of an
  // exit-status text.
  const BoundedOutput too_long{.stdout_bytes = "{",
                               .stderr_bytes = "",
                               .status = {},
                               .stdout_truncated = true,
                               .stderr_truncated = false};
  struct Case {
    const char* name;
    const CliFailureWording& wording;
    RunOutcome run;
    std::optional<std::string> text;
  };
  // Rows come in agent and roster pairs over the same outcome. Each shared sentence is pinned word
  // for word for both, and each difference shows as the text that changes within a pair.
  // std::nullopt means no failure text, as for a zero exit even with stderr present.
  const Case cases[] = {
      {"agents: success", kAgents, exited(0, "warning"), std::nullopt},
      {"roster: success", kRoster, exited(0, ""), std::nullopt},
      {"agents: time-out with advice", kAgents,
       std::unexpected(ExecError{ExecError::Kind::Timeout}),
       "Quorvel CLI did not finish within 7s; the process was killed. Advice."},
      {"roster: time-out", kRoster, std::unexpected(ExecError{ExecError::Kind::Timeout}),
       "Quorvel CLI did not finish within 7s; the process was killed."},
      {"agents: launch", kAgents, std::unexpected(ExecError{ExecError::Kind::Io, 2}), "launch 2"},
      {"roster: launch", kRoster, std::unexpected(ExecError{ExecError::Kind::Io, 13}),
       "roster launch 13"},
      {"agents: stderr trimmed", kAgents, exited(2, " \nboom\n", "out"),
       "Quorvel CLI exited with status 2.\nboom"},
      {"roster: stderr trimmed", kRoster, exited(2, " \nboom\n", "out"),
       "Quorvel CLI exited with status 2.\nboom"},
      {"agents: no stderr, stdout ignored", kAgents, exited(3, "", "out"),
       "Quorvel CLI exited with status 3.\n(no stderr output)"},
      {"roster: no stderr, stdout instead", kRoster, exited(3, "", " out\n"),
       "Quorvel CLI exited with status 3.\nout"},
      {"roster: no output at all", kRoster, exited(3, " ", ""),
       "Quorvel CLI exited with status 3.\n(no output)"},
      {"agents: stderr cut at the cap", kAgents, exited(1, "partial", "", true),
       "Quorvel CLI exited with status 1.\npartial\n[stderr truncated at 20 bytes]"},
      {"roster: stderr cut at the cap, no note", kRoster, exited(1, "partial", "", true),
       "Quorvel CLI exited with status 1.\npartial"},
      {"agents: signal", kAgents, signaled,
       "Quorvel CLI exited with status signal.\n(no stderr output)"},
      {"roster: signal", kRoster, signaled, "Quorvel CLI exited with status signal.\n(no output)"},
      {"agents: invalid UTF-8 in stderr", kAgents, exited(1, "a\xff"),
       "Quorvel CLI exited with status 1.\na\xEF\xBF\xBD"},
      {"agents: output over the cap", kAgents, too_long,
       "Quorvel CLI produced more than 100 bytes of output; the capture was truncated and cannot "
       "be parsed."},
      {"roster: output over the cap", kRoster, too_long,
       "Quorvel CLI produced more than 100 bytes of output; the capture was truncated and cannot "
       "be parsed."},
  };
  // All rows share one EXPECT_EQ, so SCOPED_TRACE names the row in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli_failure_text(c.run, limits, c.wording), c.text);
  }
}

}  // namespace
}  // namespace quorvel
