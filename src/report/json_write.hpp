// Writers for what the tray produces: every key, declared order, null for absent values.
#pragma once

#include <string>

#include "report/records.hpp"

namespace quorvel {

enum class JsonForm { Compact, Pretty };

std::string write_agents_result(const AgentsResult& result, JsonForm form);
std::string write_roster_result(const RosterResult& result, JsonForm form);

}  // namespace quorvel
