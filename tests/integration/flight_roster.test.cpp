// Single-flight reads and roster commands against the stand-in CLI as a real child process;
// the stand-in's invocation log counts the runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/agents_read.hpp"
#include "cli/roster.hpp"
#include "cli/single_flight.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first row sets every field and the second only `id` and `detected`, so reads of this roster
// exercise both given values and defaults; a later test expects the second row to come back
// enabled.
constexpr const char* kRoster =
    R"({"schema":"quorvel.roster/v1","agents":[)"
    R"({"id":"claude-code","label":"Claude Code","detected":true,"enabled":true,"manifest":true},)"
    R"({"id":"codex","detected":true}]})";
// A single-agent report with no `sources`, unlike kFederated, so a local read and a federated read
// can be told apart by their results.
constexpr const char* kAgents =
    R"({"schema":"quorvel.agents/v1","generated_from":"test","agents":[{"id":"codex"}]})";
// The one fixture with a `sources` list; the parallel-scopes test checks that the federated result
// carries it.
constexpr const char* kFederated =
    R"({"schema":"quorvel.agents/v1","agents":[{"id":"codex","source":"peer-1",)"
    R"("source_kind":"peer"}],"sources":[{"name":"peer-1","kind":"peer","reachable":true}]})";

// Followers of the flight in slot `index`: every shared reference beyond the table's own.
long followers(std::size_t index) {
  // Holding the table's mutex keeps the slot from being filled or cleared while its count is read.
  std::lock_guard lock(CLI_FLIGHTS.mutex);
  const auto& slot = CLI_FLIGHTS.slots[index];
  // An empty slot means no flight is in progress and counts as zero followers; otherwise, for
  // example, a use_count of 3 gives 2.
  return slot ? slot.use_count() - 1 : 0;
}

// Spins with yield and no time limit: it returns only once `count` callers have joined the flight
// in that slot.
void wait_for_followers(std::size_t index, long count) {
  while (followers(index) < count) std::this_thread::yield();
}

// Points `quorvel` at the stand-in with a private home, data folder and invocation log, and
// puts back every environment variable it touched.
class FlightRoster : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so after a successful call `pattern` holds the created
  // directory's path; a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-flight-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "data");
    // Seeds the folder that QUORVEL_STANDIN_DATA points at, so every test starts from the same
    // three reports.
    write(home_ / "data/roster.json", kRoster);
    write(home_ / "data/agents.json", kAgents);
    write(home_ / "data/federated.json", kFederated);
    // Clears these in case the environment running the tests sets them; unset saves each old value
    // first, so TearDown restores it.
    for (const char* name : {"QUORVEL_STANDIN_DELAY_MS", "QUORVEL_STANDIN_ONLY",
                             "QUORVEL_STANDIN_STATE", "QUORVEL_STANDIN_NOW"}) {
      unset(name);
    }
    set("QUORVEL_CLI", QUORVEL_STANDIN);
    set("QUORVEL_HOME", home_.string());
    set("QUORVEL_STANDIN_DATA", (home_ / "data").string());
    set("QUORVEL_STANDIN_LOG", (home_ / "invocations.log").string());
  }

  // Restores in name order from saved_, setting back what existed and unsetting what did not, then
  // deletes the private home.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Both set and unset go through save first, so the value restored at the end is always the one
  // from before the fixture first touched that name.
  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsetting a name that was never set still records it in saved_, so TearDown unsets it again.
  void unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }

  // Runs `body` with `env` set on top of the fixture's environment, then puts that back.
  template <class Body>
  auto with_env(const std::map<std::string, std::string>& env, Body body) {
    // Records the values as they stand at call time (the fixture's own, not the originals), so
    // afterwards the environment returns to the test's state rather than the process's.
    std::map<std::string, std::optional<std::string>> before;
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name.c_str());
      before[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
    auto result = body();
    // Restoring through set and unset leaves saved_ alone, because save ignores names it already
    // holds.
    for (const auto& [name, value] : before) value ? set(name, *value) : unset(name);
    return result;
  }

  // The argument lines of the stand-in's runs so far, in the order they started.
  std::vector<std::string> runs() const {
    // A missing log opens as a failed stream and yields no lines, which is what a test that
    // expects no runs relies on.
    std::ifstream in(home_ / "invocations.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Protected so tests can build paths under the private home, such as a missing executable.
  fs::path home_;

 private:
  // Only the first call per name records anything: a name set several times in one test still
  // restores to its value from before the fixture.
  void save(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  // The temporary stream creates or truncates the file and closes when the statement ends.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // nullopt means the name was unset before the fixture, so TearDown unsets it.
  std::map<std::string, std::optional<std::string>> saved_;
};

// The latch releases all six callers together, and the 1500 ms delay keeps the first run alive
// long enough for the other five to join it.
TEST_F(FlightRoster, OverlappingReadsOfOneScopeShareOneRun) {
  set("QUORVEL_STANDIN_DELAY_MS", "1500");
  constexpr int kCallers = 6;
  std::latch start(kCallers);
  std::vector<std::future<AgentsResult>> calls;
  for (int i = 0; i < kCallers; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return read_agents_shared(Scope::Local);
    }));
  }
  std::vector<AgentsResult> results;
  for (auto& c : calls) results.push_back(c.get());

  EXPECT_EQ(runs(), std::vector<std::string>{"agents --json"});
  ASSERT_TRUE(results[0].report.has_value()) << results[0].error.value_or("");
  EXPECT_EQ(results[0].command, std::string(QUORVEL_STANDIN) + " agents --json");
  // Every caller gets a result equal to the leader's, command string included.
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(FlightRoster, LocalAndFederatedRunInParallelWithTheirOwnArguments) {
  set("QUORVEL_STANDIN_DELAY_MS", "1500");
  // Counts reads that have returned, to show that both runs started while neither had finished.
  std::atomic<int> returned{0};
  auto read = [&](Scope scope) {
    return std::async(std::launch::async, [&, scope] {
      AgentsResult r = read_agents_shared(scope);
      ++returned;
      return r;
    });
  };
  auto local = read(Scope::Local);
  auto federated = read(Scope::Federated);
  // Both runs have started before either has returned: neither scope waited for the other.
  while (runs().size() < 2) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(returned, 0);

  const AgentsResult l = local.get();
  const AgentsResult f = federated.get();
  auto started = runs();
  // The two runs start in no fixed order, so the log is sorted before comparing.
  std::ranges::sort(started);
  EXPECT_EQ(started, (std::vector<std::string>{"agents --json", "agents --json --federated"}));
  EXPECT_EQ(l.command, std::string(QUORVEL_STANDIN) + " agents --json");
  EXPECT_EQ(f.command, std::string(QUORVEL_STANDIN) + " agents --json --federated");
  ASSERT_TRUE(f.report.has_value()) << f.error.value_or("");
  EXPECT_TRUE(f.report->sources.has_value());
}

// The flight ends when its leader returns, so a second read issued afterwards launches a new run.
TEST_F(FlightRoster, AReadAfterAnotherReturnedRunsAgain) {
  read_agents_shared(Scope::Local);
  read_agents_shared(Scope::Local);
  EXPECT_EQ(runs(), (std::vector<std::string>{"agents --json", "agents --json"}));
}

// The leader calls SingleFlight::run with its own task so it can wait for a follower in slot 0,
// make a real logged read, and then throw.
TEST_F(FlightRoster, AThrowingLeaderLeavesItsFollowerTheFallbackAndTheNextCallRunsAgain) {
  std::promise<void> leading;
  auto leader = std::async(std::launch::async, [&] {
    return SingleFlight::run(Scope::Local, [&]() -> AgentsResult {
      leading.set_value();
      wait_for_followers(0, 1);
      read_agents(Scope::Local);
      throw std::runtime_error("leader broke after its run");
    });
  });
  // Waiting until the leader's task has started means the following read finds a flight in
  // progress and joins it instead of leading.
  leading.get_future().wait();
  const AgentsResult follower = read_agents_shared(Scope::Local);

  // A follower of a thrown flight gets the fallback result, not an exception.
  EXPECT_EQ(follower, flight_fallback_result());
  EXPECT_EQ(follower.error, "Quorvel single-flight read task failed: leader panicked");
  // The exception itself reaches only the leader's caller, through its future.
  EXPECT_THROW(leader.get(), std::runtime_error);
  // The single log line is the leader's read; the follower launched nothing.
  EXPECT_EQ(runs().size(), 1u);

  // A fresh call after the throw leads a new run, so the failed flight did not stay in the table.
  const AgentsResult next = read_agents_shared(Scope::Local);
  EXPECT_TRUE(next.report.has_value()) << next.error.value_or("");
  EXPECT_EQ(runs().size(), 2u);
}

// `env` is applied only around one case; `limits` go to the leader's read; `error_start` is
// matched as a prefix.
struct RedCase {
  const char* name;
  std::map<std::string, std::string> env;
  RunLimits limits;
  std::string error_start;
};

// The leader (with the case's limits) waits for its followers before it runs, so all of them
// share its one run.
TEST_F(FlightRoster, ARedResultIsSharedLikeASuccess) {
  // Covers both a non-zero exit and a time-out under a 1s deadline; both should be shared like a
  // success.
  const RedCase cases[] = {
      {"non-zero exit",
       {{"QUORVEL_STANDIN_EXIT_CODE", "2"}, {"QUORVEL_STANDIN_STDERR", "boom\n"}},
       {},
       "Quorvel CLI exited with status 2.\nboom"},
      {"time-out",
       {{"QUORVEL_STANDIN_HANG", "1"}},
       {.deadline = 1s},
       "Quorvel CLI did not finish within 1s; the process was killed."},
  };
  // The leader holds its run until all three have joined, so each case yields four results from
  // one run.
  constexpr int kFollowers = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing across cases in the same home, so each case counts from its own
    // starting size.
    const std::size_t before = runs().size();
    const std::vector<AgentsResult> results = with_env(c.env, [&] {
      std::promise<void> leading;
      auto leader = std::async(std::launch::async, [&] {
        return SingleFlight::run(Scope::Local, [&] {
          leading.set_value();
          // Blocking the leader until all followers have joined means none of them can arrive
          // after the flight ends and lead a run of its own.
          wait_for_followers(0, kFollowers);
          return read_agents(Scope::Local, c.limits);
        });
      });
      leading.get_future().wait();
      std::vector<std::future<AgentsResult>> rest;
      for (int i = 0; i < kFollowers; ++i) {
        rest.push_back(
            std::async(std::launch::async, [] { return read_agents_shared(Scope::Local); }));
      }
      // The leader's result goes first so it can serve as the reference the followers are compared
      // with.
      std::vector<AgentsResult> all{leader.get()};
      for (auto& f : rest) all.push_back(f.get());
      return all;
    });

    const AgentsResult& led = results.front();
    EXPECT_EQ(led.health, Health::Red);
    EXPECT_TRUE(led.error.value_or("").starts_with(c.error_start)) << led.error.value_or("");
    for (const auto& r : results) EXPECT_EQ(r, led);
    // Exactly one more run per case, whether it failed or timed out.
    EXPECT_EQ(runs().size(), before + 1);
  }
}

struct RosterFailureCase {
  const char* name;
  std::map<std::string, std::string> env;
  RunLimits limits;
  std::string error;  // exact, or the start when `prefix`
  bool prefix = false;
};

TEST_F(FlightRoster, RosterFailuresAreWholeSentences) {
  // A path inside the private home that is never created, so launching it fails with ENOENT.
  const std::string missing = (home_ / "missing/quorvel").string();
  // Cases show that stderr is trimmed and preferred over stdout, that stdout is used when stderr
  // is empty, that white space only (Unicode too) reads as "(no output)", that invalid UTF-8
  // becomes U+FFFD, and that 9000000 bytes exceed the 8388608 named in the message.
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
    // Each case's environment and limits apply only to its own read.
    const RosterResult result = with_env(c.env, [&] { return read_roster(c.limits); });

    // Every failure leaves the report empty and puts the whole sentence in `error`.
    EXPECT_EQ(result.report, std::nullopt);
    const std::string error = result.error.value_or("(none)");
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// The stand-in spoils every label with C3 28 FF: each becomes its text, U+FFFD, "(" and U+FFFD.
TEST_F(FlightRoster, InvalidUtf8InTheRosterIsReplacedAndTheReadSucceeds) {
  // Read before the flag is set, so the same rows can be compared with and without the spoiled
  // bytes.
  const RosterResult clean = read_roster();
  set("QUORVEL_STANDIN_INVALID_UTF8", "1");
  const RosterResult spoiled = read_roster();
  ASSERT_TRUE(clean.report.has_value()) << clean.error.value_or("");
  ASSERT_TRUE(spoiled.report.has_value()) << spoiled.error.value_or("");
  ASSERT_EQ(spoiled.report->agents.size(), clean.report->agents.size());
  std::size_t labels = 0;
  for (std::size_t i = 0; i < clean.report->agents.size(); ++i) {
    const auto& before = clean.report->agents[i].label;
    // Rows without a label (the second row of kRoster) are skipped; only those with one are
    // compared.
    if (!before) continue;
    EXPECT_EQ(spoiled.report->agents[i].label, *before + "\ufffd(\ufffd");
    ++labels;
  }
  // At least one label must be checked, so the test cannot pass with nothing to compare.
  EXPECT_GT(labels, 0u);
}

// Missing fields default to no label, not detected, enabled and no manifest; an unknown field such
// as `colour` is ignored, and the schema is kept as given.
TEST_F(FlightRoster, RowsTakeTheirDefaults) {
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

TEST_F(FlightRoster, AChangeRefreshesThenRereadsTheRosterAsTheCliReportsIt) {
  std::vector<std::size_t> refreshed_after;
  // Records the log size at each refresh, which shows where the refresh falls among the runs.
  auto refresh = [&] { refreshed_after.push_back(runs().size()); };

  const RosterResult disabled = change_agent_enabled_and_reread("claude-code", false, refresh);
  ASSERT_TRUE(disabled.report.has_value()) << disabled.error.value_or("");
  EXPECT_EQ(disabled.report->agents.at(0), (RosterAgent{.id = "claude-code",
                                                        .label = "Claude Code",
                                                        .detected = true,
                                                        .enabled = false,
                                                        .manifest = true}));
  // The untouched second row keeps its default enabled state through the change.
  EXPECT_TRUE(disabled.report->agents.at(1).enabled);

  const RosterResult enabled = change_agent_enabled_and_reread("claude-code", true, refresh);
  ASSERT_TRUE(enabled.report.has_value()) << enabled.error.value_or("");
  EXPECT_TRUE(enabled.report->agents.at(0).enabled);

  // Each change is one run, followed by a separate list run for the re-read.
  EXPECT_EQ(runs(), (std::vector<std::string>{"agents disable claude-code", "agents list --json",
                                              "agents enable claude-code", "agents list --json"}));
  // The refresh runs between the change and the re-read.
  EXPECT_EQ(refreshed_after, (std::vector<std::size_t>{1, 3}));
}

// Both failures return before any refresh or re-read.
TEST_F(FlightRoster, ARejectedIdOrAFailedChangeNeitherRefreshesNorRereads) {
  int refreshes = 0;
  auto refresh = [&] { ++refreshes; };

  EXPECT_EQ(change_agent_enabled_and_reread("Claude", true, refresh),
            (RosterResult{.report = std::nullopt, .error = "Invalid agent id: \"Claude\""}));
  // The id is rejected before any process starts, so the log stays empty.
  EXPECT_TRUE(runs().empty());

  EXPECT_EQ(change_agent_enabled_and_reread("nobody", false, refresh),
            (RosterResult{.report = std::nullopt,
                          .error = "Quorvel CLI exited with status 1.\nno such agent: nobody"}));
  // Only the failed change ran; no list run followed it.
  EXPECT_EQ(runs(), std::vector<std::string>{"agents disable nobody"});
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace quorvel
