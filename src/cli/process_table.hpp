// What the live count needs of the process table, and the count itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/records.hpp"

namespace quorvel {

struct ProcessInfo {
  std::optional<std::string> exe_path;  // unknown for other users' processes and kernel threads
  std::string name;
  bool operator==(const ProcessInfo&) const = default;
};

// Every process visible to this user; whatever cannot be read is left out.
std::vector<ProcessInfo> read_process_table();

// Sets `live_process_count` of this machine's agents whose executables are running.
void apply_live_counts(AgentsReport& report, const std::vector<ProcessInfo>& processes);

}  // namespace quorvel
