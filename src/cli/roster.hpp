// The federation roster through the CLI. Roster runs do not coalesce: every call resolves
// the CLI anew and runs its own process. Failures are texts for a person, shown whole.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_bounded.hpp"
#include "report/records.hpp"

namespace quorvel {

// The CLI's standard output decoded as UTF-8 (not trimmed), or the failure text.
std::expected<std::string, std::string> run_roster_cli(const std::vector<std::string>& args,
                                                       const RunLimits& limits = {});

// "agents list --json", parsed. Exactly one of `report` and `error` is set.
RosterResult read_roster(const RunLimits& limits = {});

// The id check, the change, then on success `after_change` (for the shell, its refresh and
// broadcast) and the roster read again, so that the result shows the roster as the CLI reports
// it after the change. Blocks for up to three CLI runs.
RosterResult change_agent_enabled_and_reread(std::string_view agent_id, bool enabled,
                                             const std::function<void()>& after_change,
                                             const RunLimits& limits = {});

}  // namespace quorvel
