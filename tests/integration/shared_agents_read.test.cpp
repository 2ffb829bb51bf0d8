// Overlapping agents reads of one scope share one run of the stand-in CLI as a real child
// process; the stand-in's invocation log counts the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/agents_read.hpp"
#include "cli/single_flight.hpp"
#include "integration/standin_cli_test.hpp"
#include "support/wait_until.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Followers of the flight in slot `index`: every shared reference beyond the table's own.
long followers(std::size_t index) {
  // Read under the table's mutex, so the slot and its count are taken at one moment. An empty slot
  // counts as no followers.
  std::lock_guard lock(CLI_FLIGHTS.mutex);
  const auto& slot = CLI_FLIGHTS.slots[index];
  return slot ? slot.use_count() - 1 : 0;
}

// Bounded so that a lost follower fails the test instead of hanging it; a minute is far beyond
// any machine's scheduling delay.
void wait_for_followers(std::size_t index, long count) {
  // Polls every millisecond for up to a minute. A shortfall adds a failure, but the caller carries
  // on, so the test still ends.
  if (!test::wait_until([&] { return followers(index) >= count; }, 60s, 1ms)) {
    ADD_FAILURE() << "only " << followers(index) << " of " << count << " followers arrived";
  }
}

using SharedAgentsRead = test::StandinCliTest;

// The latch releases all six calls together, and the 1.5 s delay keeps the first run in flight
// while the rest join it. So the log shows one run and all six results are equal.
TEST_F(SharedAgentsRead, OverlappingReadsOfOneScopeShareOneRun) {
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
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(SharedAgentsRead, LocalAndFederatedRunInParallelWithTheirOwnArguments) {
  set("QUORVEL_STANDIN_DELAY_MS", "1500");
  std::atomic<int> returned{0};
  auto read = [&](Scope scope) {
    // scope is captured by value because it is a parameter of the outer lambda, which returns
    // before the task runs.
    return std::async(std::launch::async, [&, scope] {
      AgentsResult r = read_agents_shared(scope);
      ++returned;
      return r;
    });
  };
  auto local = read(Scope::Local);
  auto federated = read(Scope::Federated);
  // Both runs have started before either has returned: neither scope waited for the other.
  test::wait_until([&] { return runs().size() >= 2; }, 60s, 5ms);
  ASSERT_EQ(runs().size(), 2u);
  // Each run takes 1.5 s, so neither call can have returned once both runs are logged. Had one
  // scope waited for the other, only one run would be logged here.
  EXPECT_EQ(returned, 0);

  const AgentsResult l = local.get();
  const AgentsResult f = federated.get();
  auto started = runs();
  // Sorted because the two runs may be logged in either order.
  std::ranges::sort(started);
  EXPECT_EQ(started, (std::vector<std::string>{"agents --json", "agents --json --federated"}));
  EXPECT_EQ(l.command, std::string(QUORVEL_STANDIN) + " agents --json");
  EXPECT_EQ(f.command, std::string(QUORVEL_STANDIN) + " agents --json --federated");
  ASSERT_TRUE(f.report.has_value()) << f.error.value_or("");
  // Only the federated report carries sources.
  EXPECT_TRUE(f.report->sources.has_value());
}

// Sharing only covers calls that overlap. The second call starts after the first returned, so it
// runs the CLI again.
TEST_F(SharedAgentsRead, AReadAfterAnotherReturnedRunsAgain) {
  read_agents_shared(Scope::Local);
  read_agents_shared(Scope::Local);
  EXPECT_EQ(runs(), (std::vector<std::string>{"agents --json", "agents --json"}));
}

// The leader calls SingleFlight::run directly so that its task can throw after a real read. Its
// follower gets flight_fallback_result, the leader's future rethrows, and the next call leads a
// fresh run.
TEST_F(SharedAgentsRead, AThrowingLeaderLeavesItsFollowerTheFallbackAndTheNextCallRunsAgain) {
  std::promise<void> leading;
  auto leader = std::async(std::launch::async, [&] {
    return SingleFlight::run(Scope::Local, [&]() -> AgentsResult {
      leading.set_value();
      // Slot 0 holds the Local flight here. Waiting for one follower ensures it joined before the
      // throw.
      wait_for_followers(0, 1);
      read_agents(Scope::Local);
      throw std::runtime_error("leader broke after its run");
    });
  });
  // The follower starts only once the leader's task is running, so it joins that flight rather
  // than leading its own.
  leading.get_future().wait();
  const AgentsResult follower = read_agents_shared(Scope::Local);

  EXPECT_EQ(follower, flight_fallback_result());
  EXPECT_EQ(follower.error, "Quorvel single-flight read task failed: leader panicked");
  EXPECT_THROW(leader.get(), std::runtime_error);
  EXPECT_EQ(runs().size(), 1u);

  const AgentsResult next = read_agents_shared(Scope::Local);
  EXPECT_TRUE(next.report.has_value()) << next.error.value_or("");
  EXPECT_EQ(runs().size(), 2u);
}

struct RedCase {
  const char* name;
  std::map<std::string, std::string> env;
  RunLimits limits;
  std::string error_start;
};

// The leader (with the case's limits) waits for its followers before it runs, so all of them
// share its one run.
TEST_F(SharedAgentsRead, ARedResultIsSharedLikeASuccess) {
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
  constexpr int kFollowers = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = runs().size();
    const std::vector<AgentsResult> results = with_env(c.env, [&] {
      std::promise<void> leading;
      auto leader = std::async(std::launch::async, [&] {
        return SingleFlight::run(Scope::Local, [&] {
          leading.set_value();
          wait_for_followers(0, kFollowers);
          // The case's limits reach only the leader's read. The followers pass none, yet share its
          // result, so the 1 s deadline decides for all of them.
          return read_agents(Scope::Local, c.limits);
        });
      });
      leading.get_future().wait();
      std::vector<std::future<AgentsResult>> rest;
      for (int i = 0; i < kFollowers; ++i) {
        rest.push_back(
            std::async(std::launch::async, [] { return read_agents_shared(Scope::Local); }));
      }
      std::vector<AgentsResult> all{leader.get()};
      for (auto& f : rest) all.push_back(f.get());
      return all;
    });

    const AgentsResult& led = results.front();
    EXPECT_EQ(led.health, Health::Red);
    EXPECT_TRUE(led.error.value_or("").starts_with(c.error_start)) << led.error.value_or("");
    for (const auto& r : results) EXPECT_EQ(r, led);
    // Exactly one more run per case, whether it timed out or exited non-zero.
    EXPECT_EQ(runs().size(), before + 1);
  }
}

}  // namespace
}  // namespace quorvel
