// Records of the agents report as the tray reads it, and of one read's outcome.
// Plain values: they own every text and list, and copy deeply.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The agents report's texts and lists. A read builds them in one arena per report (about
// 100,000 of them in an 8 MiB report), which it gets back whole instead of one at a time; a copy
// or a record built by hand uses the default heap.
using Text = std::pmr::string;
template <typename T>
using List = std::pmr::vector<T>;

// Owns a read report's arena. A container keeps the resource it was built with, so a handle
// stays with the report it belongs to: a copy starts without one (the copied containers use the
// default heap), and assigning a report copies into the containers it already has, leaving
// each side's handle as it was.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) noexcept {}
  Arena(Arena&&) noexcept = default;
  Arena& operator=(const Arena&) noexcept { return *this; }
  Arena& operator=(Arena&&) noexcept { return *this; }
  ~Arena() = default;
  bool operator==(const Arena&) const { return true; }

  // The arena for reading a text of `text_size` bytes into a report that has none yet; the
  // records take about one and a half times the text.
  std::pmr::memory_resource* start(std::size_t text_size) {
    resource_ = std::make_unique<std::pmr::monotonic_buffer_resource>(
        std::max<std::size_t>(text_size + text_size / 2, 4096));
    return resource_.get();
  }

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> resource_;
};

// Declared in this order on purpose: the JSON and diagnostic names index by it.
enum class Health { Grey, Green, Yellow, Red };

struct LiveSession {
  std::optional<Text> instance;
  std::optional<Text> session_id;
  std::optional<Text> title;
  std::optional<Text> host;
  std::optional<Text> project;
  std::optional<Text> started_at;
  std::optional<std::int64_t> age_s;
  bool operator==(const LiveSession&) const = default;
};

struct RecentThread {
  std::optional<Text> instance;
  std::optional<Text> title;
  std::optional<Text> updated_at;
  bool operator==(const RecentThread&) const = default;
};

struct RecentActivity {
  Text date;  // required
  List<Text> project_focus;
  List<Text> key_actions;
  Text visibility;
  bool operator==(const RecentActivity&) const = default;
};

struct Source {
  Text name;  // required
  Text kind;
  bool reachable = false;
  std::int64_t agent_count = 0;
  bool operator==(const Source&) const = default;
};

struct Agent {
  Text id;  // required
  std::optional<Text> type;
  std::optional<Text> instance;
  std::optional<Text> role_narrative;
  std::optional<Text> last_updated;
  std::optional<std::int64_t> capability_count;
  std::optional<std::int64_t> session_count;
  std::optional<Text> freshest_session_date;
  List<RecentActivity> recent_activity;
  std::optional<Text> parse_error;
  std::optional<Text> source;
  std::optional<Text> source_kind;
  std::optional<std::uint64_t> live_process_count;
  std::optional<std::uint64_t> live_count;
  List<LiveSession> live_sessions;
  List<RecentThread> recent_threads;
  bool operator==(const Agent&) const = default;
};

struct AgentsReport {
  Arena arena;  // first: the containers below are destroyed before it
  Text schema;  // required
  Text generated_from;
  std::optional<Text> machine;
  List<Agent> agents;
  std::optional<List<Source>> sources;
  bool operator==(const AgentsReport&) const = default;
};

struct AgentsResult {
  Health health = Health::Red;
  std::optional<AgentsReport> report;
  std::optional<std::string> error;
  std::string command;
  std::string cli_path;
  std::string cli_resolved_via;
  bool operator==(const AgentsResult&) const = default;
};

struct RosterAgent {
  std::string id;  // required
  std::optional<std::string> label;
  bool detected = false;
  bool enabled = true;  // a row without `enabled` takes part
  bool manifest = false;
  bool operator==(const RosterAgent&) const = default;
};

struct RosterReport {
  std::string schema;  // required
  std::vector<RosterAgent> agents;
  bool operator==(const RosterReport&) const = default;
};

// Exactly one of the two is set.
struct RosterResult {
  std::optional<RosterReport> report;
  std::optional<std::string> error;
  bool operator==(const RosterResult&) const = default;
};

// The contents of `tray.json`.
struct TrayConfig {
  std::optional<std::string> cli_path;
  bool operator==(const TrayConfig&) const = default;
};

// An agent's live count: `live_count` when above 0, else `live_process_count`, else 0.
inline std::uint64_t live_count_of(const Agent& a) {
  if (a.live_count && *a.live_count > 0) return *a.live_count;
  return a.live_process_count.value_or(0);
}

}  // namespace quorvel
