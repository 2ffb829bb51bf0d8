// The self-test through the real binary: pretty JSON on stdout, one summary line on stderr.
#include <gtest/gtest.h>

#include <regex>

#include "cli/run_bounded.hpp"
#include "support/private_bus.hpp"
#include "support/standin_test.hpp"
#include "support/test_env.hpp"

namespace quorvel {
namespace {

using test::ScopedEnv;

// A failed start is recorded as a failure but still yields an empty output, so the caller's checks
// run against it instead of dereferencing an empty result.
BoundedOutput run_tray(std::vector<std::string> args) {
  auto out = run_bounded(Command{QUORVEL_TRAY, std::move(args)});
  EXPECT_TRUE(out.has_value());
  return out ? *out : BoundedOutput{};
}

// The search resumes past the inserted text, so a replacement that contains `from` is not replaced
// again. Replacing "{cli}" with "/x/{cli}" in "{cli}" gives "/x/{cli}": the next search starts at
// 8 and finds nothing.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// A private bus: the tray that a wrong argument starts must not hand over to a running one.
class Selftest : public test::StandinTest {
 protected:
  test::PrivateBus bus;
};

TEST_F(Selftest, PrintsThePrettyResultExactly) {
  ScopedEnv file("QUORVEL_STANDIN_OUTPUT_FILE", QUORVEL_FIXTURES "/selftest/report.json");
  BoundedOutput out = run_tray({"--selftest"});
  std::string expected = replace_all(test::read_file(QUORVEL_FIXTURES "/selftest/expected.json"),
                                     "{cli}", QUORVEL_STANDIN);
  EXPECT_EQ(out.stdout_bytes, expected);
  // One line names the health, the agent count, the command, the CLI path and how that path was
  // found, here through the QUORVEL_CLI override.
  EXPECT_EQ(out.stderr_bytes, "selftest: health=Green agents=1 command=[" QUORVEL_STANDIN
                              " agents --json] cli=[" QUORVEL_STANDIN
                              "] resolved_via=[QUORVEL_CLI environment override]\n");
  EXPECT_EQ(out.status, (ExitStatus{false, 0}));
}

// agents -1 means any positive count, for the demo data, whose count is not pinned.
struct SelftestCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  const char* health;
  int agents;
  int exit_code;
};

TEST_F(Selftest, ExitCodeFollowsHealth) {
  // Green, Yellow and Grey exit 0, and Red exits 1. A roster with no agents is Grey, a row with
  // only an id is Yellow, and a missing CLI, a non-zero exit or unparsable output is Red with zero
  // agents.
  const SelftestCase cases[] = {
      {"demo", {}, "(Green|Yellow)", -1, 0},
      {"grey: no agents", {{"QUORVEL_STANDIN_STDOUT", R"({"schema":"s"})"}}, "Grey", 0, 0},
      {"yellow: stale", {{"QUORVEL_STANDIN_STDOUT", R"({"schema":"s","agents":[{"id":"x"}]})"}},
       "Yellow", 1, 0},
      {"missing cli", {{"QUORVEL_CLI", "/nonexistent/quorvel"}}, "Red", 0, 1},
      {"non-zero exit", {{"QUORVEL_STANDIN_EXIT_CODE", "3"}}, "Red", 0, 1},
      {"parse failure", {{"QUORVEL_STANDIN_STDOUT", "not json"}}, "Red", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variables are held in env for the whole iteration, so every one is in place while the
    // tray runs.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (auto [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
    BoundedOutput out = run_tray({"--selftest"});
    EXPECT_EQ(out.status, (ExitStatus{false, c.exit_code}));
    // The regex is built from the case, so the summary must match in full, not just in part.
    std::string agents = c.agents < 0 ? "[1-9][0-9]*" : std::to_string(c.agents);
    std::regex summary("selftest: health=" + std::string(c.health) + " agents=" + agents +
                       " command=\\[.* agents --json\\] cli=\\[.*\\] resolved_via=\\[QUORVEL_CLI "
                       "environment override\\]\n");
    EXPECT_TRUE(std::regex_match(out.stderr_bytes, summary)) << out.stderr_bytes;
    // Red results too print a pretty JSON object on stdout.
    EXPECT_TRUE(out.stdout_bytes.starts_with("{\n  \"health\": ")) << out.stdout_bytes;
    EXPECT_TRUE(out.stdout_bytes.ends_with("\n}\n"));
  }
}

TEST_F(Selftest, OnlyTheExactArgumentSelectsIt) {
  // Anywhere among the arguments, other arguments ignored.
  BoundedOutput with_other = run_tray({"--other", "--selftest"});
  // "--selftest" after another argument still selects the self-test, and it exits 0.
  EXPECT_EQ(with_other.status.code, 0);
  EXPECT_TRUE(with_other.stderr_bytes.starts_with("selftest: ")) << with_other.stderr_bytes;

  // Not the self-test: the tray application starts, and with no display it cannot. Its guard
  // files stay in the test's folder.
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  BoundedOutput tray = run_tray({"--selftest=1"});
  // "--selftest=1" is not the exact argument, so the tray starts instead. 101 and the prefixed
  // message are its startup failure without a display.
  EXPECT_EQ(tray.status, (ExitStatus{false, 101}));
  EXPECT_TRUE(tray.stderr_bytes.starts_with("error while running Quorvel tray application: "))
      << tray.stderr_bytes;
  EXPECT_EQ(tray.stdout_bytes, "");
}

}  // namespace
}  // namespace quorvel
