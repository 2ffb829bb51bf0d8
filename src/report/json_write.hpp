// Writers for what the tray produces: every key, declared order, null for absent values.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/records.hpp"

namespace quorvel {

enum class JsonForm { Compact, Pretty };

std::string write_agents_result(const AgentsResult& result, JsonForm form);
std::string write_roster_result(const RosterResult& result, JsonForm form);

// The same bytes as write_agents_result, handed to `sink` in pieces as they are produced, so a
// large result never stands whole in memory beside its records.
void write_agents_result(const AgentsResult& result, JsonForm form,
                         const std::function<void(std::string_view)>& sink);

}  // namespace quorvel
