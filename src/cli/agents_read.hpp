// One agents read: locate, run bounded, parse, count live processes, classify.
#pragma once

#include <string>

#include "cli/run_bounded.hpp"
#include "report/records.hpp"

namespace quorvel {

inline constexpr const char* kDownloadPage = "https://quorvel.dev/download";

// Never fails: every failure is a Red result whose `error` explains it.
AgentsResult read_agents(bool federated, const RunLimits& limits = {});

// The read as the application performs it; overlapping calls of one scope share one run.
AgentsResult run_cli(bool federated);

}  // namespace quorvel
