/*
 * Tests SingleFlight::run, which lets concurrent readers of one scope share a single read. The
 * first caller leads and runs its read, while later callers wait and receive a copy of the
 * leader's result. The scope's slot in CLI_FLIGHTS is cleared afterwards, so nothing is cached.
 * The helpers inspect CLI_FLIGHTS under its mutex and treat slot 0 as Local and slot 1 as
 * Federated, which is how the tests line them up.
 */
#include "cli/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Followers of the flight in `index`: every shared reference beyond the table's own.
long followers(std::size_t index) {
  // The count assumes each waiting follower holds exactly one reference to the slot, beyond the
  // one the table keeps.
  std::lock_guard lock(CLI_FLIGHTS.mutex);
  const auto& slot = CLI_FLIGHTS.slots[index];
  return slot ? slot.use_count() - 1 : 0;
}

bool in_flight(std::size_t index) {
  std::lock_guard lock(CLI_FLIGHTS.mutex);
  return CLI_FLIGHTS.slots[index] != nullptr;
}

// Spins with yield and has no timeout, so a follower that never joins hangs the test.
void wait_for_followers(std::size_t index, long count) {
  while (followers(index) < count) std::this_thread::yield();
}

// Fills every field, so an equality check compares the whole copy. Only the command string tells
// results apart.
AgentsResult marked(std::string command) {
  AgentsResult r;
  r.health = Health::Green;
  r.report.emplace().schema.push_back('s');
  r.command = std::move(command);
  r.cli_path = "/bin/quorvel";
  r.cli_resolved_via = "test";
  return r;
}

// A read that counts its calls and, when told to, blocks until the gate opens.
struct GatedRead {
  explicit GatedRead(std::shared_future<void> g) : gate(std::move(g)) {}
  std::atomic<int> calls{0};
  std::promise<void> started;
  std::shared_future<void> gate;

  // Only the first call signals started and waits at the gate. A second set_value on the promise
  // would throw, and later calls must return at once.
  AgentsResult operator()(std::string mark) {
    if (calls.fetch_add(1) == 0) {
      started.set_value();
      gate.wait();
    }
    return marked(std::move(mark));
  }
};

TEST(SingleFlight, FollowersGetACopyOfTheLeadersResult) {
  std::promise<void> open;
  GatedRead read(open.get_future().share());
  // mark is captured by value, so each thread's closure owns its label after the loop variable is
  // gone.
  auto read_as = [&](std::string mark) { return [&read, mark] { return read(mark); }; };

  std::future<AgentsResult> leader = std::async(
      std::launch::async, [&] { return SingleFlight::run(Scope::Local, read_as("leader")); });
  read.started.get_future().wait();
  constexpr int kFollowers = 4;
  std::vector<std::future<AgentsResult>> rest;
  for (int i = 0; i < kFollowers; ++i) {
    rest.push_back(std::async(std::launch::async, [&, i] {
      return SingleFlight::run(Scope::Local, read_as("follower " + std::to_string(i)));
    }));
  }
  // All four followers must have joined before the gate opens. A follower arriving after the
  // flight ended would lead a new flight and call read a second time.
  wait_for_followers(0, kFollowers);
  open.set_value();

  const AgentsResult expected = marked("leader");
  EXPECT_EQ(leader.get(), expected);
  for (auto& f : rest) EXPECT_EQ(f.get(), expected);
  // A single call proves that no follower's own read ran, and the copies all carry the leader's
  // mark.
  EXPECT_EQ(read.calls, 1);
  EXPECT_FALSE(in_flight(0));
}

TEST(SingleFlight, ScopesFlyIndependentlyAndNothingIsCached) {
  std::promise<void> open;
  GatedRead local(open.get_future().share());
  std::future<AgentsResult> blocked = std::async(std::launch::async, [&] {
    return SingleFlight::run(Scope::Local, [&] { return local("local"); });
  });
  local.started.get_future().wait();

  // The federated flight completes, twice, while the local one is still held up.
  int federated_calls = 0;
  auto federated = [&] { return marked("federated " + std::to_string(++federated_calls)); };
  // A second run calls the read again and returns "federated 2", so a finished flight leaves no
  // cached result.
  EXPECT_EQ(SingleFlight::run(Scope::Federated, federated), marked("federated 1"));
  EXPECT_EQ(SingleFlight::run(Scope::Federated, federated), marked("federated 2"));
  EXPECT_FALSE(in_flight(1));
  EXPECT_TRUE(in_flight(0));

  open.set_value();
  EXPECT_EQ(blocked.get(), marked("local"));
  EXPECT_EQ(SingleFlight::run(Scope::Local, [&] { return local("local again"); }),
            marked("local again"));
  EXPECT_EQ(local.calls, 2);
}

// The leader throws only once a follower has joined. The follower then gets flight_fallback_result
// without running its own read, and the leader's caller sees the original exception.
TEST(SingleFlight, AThrowingLeaderLeavesItsFollowersTheFallback) {
  std::promise<void> started;
  auto throwing = [&]() -> AgentsResult {
    started.set_value();
    wait_for_followers(0, 1);
    throw std::runtime_error("read broke");
  };
  std::future<AgentsResult> leader =
      std::async(std::launch::async, [&] { return SingleFlight::run(Scope::Local, throwing); });
  started.get_future().wait();
  std::atomic<bool> follower_read{false};
  AgentsResult follower = SingleFlight::run(Scope::Local, [&] {
    follower_read = true;
    return marked("follower");
  });

  EXPECT_FALSE(follower_read);
  EXPECT_EQ(follower.health, Health::Red);
  EXPECT_EQ(follower.report, std::nullopt);
  EXPECT_EQ(follower.error, "Quorvel single-flight read task failed: leader panicked");
  EXPECT_EQ(follower.command, "");
  EXPECT_EQ(follower.cli_path, "");
  EXPECT_EQ(follower.cli_resolved_via, "");
  EXPECT_EQ(follower, flight_fallback_result());
  EXPECT_THROW(leader.get(), std::runtime_error);

  EXPECT_FALSE(in_flight(0));
  // The slot was cleared despite the exception, so the next caller leads a new flight.
  EXPECT_EQ(SingleFlight::run(Scope::Local, [] { return marked("next"); }), marked("next"));
}

// With no one waiting, the exception simply propagates and the slot is still cleared.
TEST(SingleFlight, ALeaderWithoutFollowersJustPublishes) {
  EXPECT_THROW(
      SingleFlight::run(Scope::Federated, []() -> AgentsResult { throw std::bad_alloc(); }),
      std::bad_alloc);
  EXPECT_FALSE(in_flight(1));
  EXPECT_EQ(SingleFlight::run(Scope::Federated, [] { return marked("after"); }), marked("after"));
}

}  // namespace
}  // namespace quorvel
