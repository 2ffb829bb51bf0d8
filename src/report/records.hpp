// Records of the agents report as the tray reads it, and of one read's outcome.
// Plain values: they own every text and list, and copy deeply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Declared in this order on purpose: the JSON and diagnostic names index by it.
enum class Health { Grey, Green, Yellow, Red };

struct LiveSession {
  std::optional<std::string> instance;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::optional<std::string> host;
  std::optional<std::string> project;
  std::optional<std::string> started_at;
  std::optional<std::int64_t> age_s;
  bool operator==(const LiveSession&) const = default;
};

struct RecentThread {
  std::optional<std::string> instance;
  std::optional<std::string> title;
  std::optional<std::string> updated_at;
  bool operator==(const RecentThread&) const = default;
};

struct RecentActivity {
  std::string date;  // required
  std::vector<std::string> project_focus;
  std::vector<std::string> key_actions;
  std::string visibility;
  bool operator==(const RecentActivity&) const = default;
};

struct Source {
  std::string name;  // required
  std::string kind;
  bool reachable = false;
  std::int64_t agent_count = 0;
  bool operator==(const Source&) const = default;
};

struct Agent {
  std::string id;  // required
  std::optional<std::string> type;
  std::optional<std::string> instance;
  std::optional<std::string> role_narrative;
  std::optional<std::string> last_updated;
  std::optional<std::int64_t> capability_count;
  std::optional<std::int64_t> session_count;
  std::optional<std::string> freshest_session_date;
  std::vector<RecentActivity> recent_activity;
  std::optional<std::string> parse_error;
  std::optional<std::string> source;
  std::optional<std::string> source_kind;
  std::optional<std::uint64_t> live_process_count;
  std::optional<std::uint64_t> live_count;
  std::vector<LiveSession> live_sessions;
  std::vector<RecentThread> recent_threads;
  bool operator==(const Agent&) const = default;
};

struct AgentsReport {
  std::string schema;  // required
  std::string generated_from;
  std::optional<std::string> machine;
  std::vector<Agent> agents;
  std::optional<std::vector<Source>> sources;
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
