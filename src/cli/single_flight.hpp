// Overlapping agents reads of one scope share one CLI run: the first caller leads the read,
// callers arriving while it runs wait for a copy of its result. Nothing is cached: the
// sharing ends when the flight publishes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/scope.hpp"
#include "report/records.hpp"

namespace quorvel {

// One flight's meeting point, shared by the table and the followers.
struct FlightSlot {
  std::mutex mutex;
  std::condition_variable ready;  // notified (all) once `result` is set
  // Guarded by `mutex`. Empty while the flight runs; written once by publishing, then only
  // read by the followers.
  std::optional<AgentsResult> result;
};

// Lock order: `mutex` of the table before a FlightSlot's `mutex`, never the other way.
struct FlightTable {
  std::mutex mutex;
  // Guarded by `mutex`, held only for these short reads and writes. Slot 0 local, 1 federated.
  // Set by a leader when the slot was empty; emptied only by that leader's publishing.
  std::array<std::shared_ptr<FlightSlot>, 2> slots;
};

// The process-wide table; both slots start empty.
extern FlightTable CLI_FLIGHTS;

// Owned by the leader during its read. Destroying it publishes the leader's `result`, or the
// fallback result when there is none (the read threw), so that no follower waits forever.
struct FlightPublish {
  const AgentsResult* result = nullptr;  // the leader's, copied for the followers if there are any
  FlightTable& flights;
  std::size_t index;

  FlightPublish(FlightTable& table, std::size_t slot_index) : flights(table), index(slot_index) {}
  FlightPublish(const FlightPublish&) = delete;
  FlightPublish& operator=(const FlightPublish&) = delete;
  ~FlightPublish();
};

// "Quorvel {what} read task failed: {why}", shared with the command bridge's task failures.
std::string read_task_failed_text(std::string_view what, std::string_view why);

// Red, no report, the "leader panicked" error and empty command, cli_path, cli_resolved_via.
AgentsResult flight_fallback_result();

struct SingleFlight {
  // Blocks until the flight of `scope` has a result. The leader runs `read` on
  // its own thread without holding a lock; an exception from it reaches the leader's caller
  // while the followers get the fallback result. Never call it on the user-interface thread.
  static AgentsResult run(Scope scope, const std::function<AgentsResult()>& read);
};

}  // namespace quorvel
