// One agents read: locate, run bounded, parse, count live processes, classify.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/process_table.hpp"
#include "cli/run_bounded.hpp"
#include "cli/scope.hpp"
#include "report/records.hpp"

namespace quorvel {

inline constexpr const char* kDownloadPage = "https://quorvel.dev/download";

// Where a read finds the running processes; tests wrap the real reader to watch its use.
using ProcessTableReader = std::function<std::vector<ProcessInfo>()>;

// Never fails: every failure is a Red result whose `error` explains it.
AgentsResult read_agents(Scope scope, const RunLimits& limits = {},
                         const ProcessTableReader& processes = read_process_table);

// The read as the application performs it; overlapping calls of one scope share one run.
AgentsResult read_agents_shared(Scope scope);

}  // namespace quorvel
