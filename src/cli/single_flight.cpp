#include "cli/single_flight.hpp"

#include <cstdlib>
#include <utility>

namespace quorvel {

FlightTable CLI_FLIGHTS;

std::string read_task_failed_text(std::string_view what, std::string_view why) {
  std::string text = "Quorvel ";
  text.append(what).append(" read task failed: ").append(why);
  return text;
}

AgentsResult flight_fallback_result() {
  AgentsResult result;
  result.health = Health::Red;
  result.error = read_task_failed_text("single-flight", "leader panicked");
  return result;
}

FlightPublish::~FlightPublish() {
  std::lock_guard table_lock(flights.mutex);
  if (index >= flights.slots.size()) std::abort();  // the scope is a boolean: cannot happen
  std::shared_ptr<FlightSlot> slot = std::exchange(flights.slots[index], nullptr);
  // Followers take the slot from the table under this lock, so none can join any more: with
  // none waiting, the leader's result needs no copy (a large report's copy is 100,000 texts).
  if (!slot || slot.use_count() == 1) return;
  {
    std::lock_guard slot_lock(slot->mutex);
    slot->result = result ? *result : flight_fallback_result();
  }
  slot->ready.notify_all();
}

namespace {

AgentsResult follow(std::shared_ptr<FlightSlot> slot) {
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->result.has_value(); });
  return *slot->result;
}

}  // namespace

AgentsResult SingleFlight::run(Scope scope, const std::function<AgentsResult()>& read) {
  const std::size_t index = scope == Scope::Federated ? 1 : 0;
  {
    std::unique_lock table_lock(CLI_FLIGHTS.mutex);
    if (std::shared_ptr<FlightSlot> slot = CLI_FLIGHTS.slots[index]) {
      table_lock.unlock();
      return follow(std::move(slot));
    }
    CLI_FLIGHTS.slots[index] = std::make_shared<FlightSlot>();
  }
  AgentsResult own;
  {
    FlightPublish publish(CLI_FLIGHTS, index);
    own = read();
    publish.result = &own;
  }
  return own;
}

}  // namespace quorvel
