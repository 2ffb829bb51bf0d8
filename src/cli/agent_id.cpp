/*
 * Checks an agent id byte by byte against the allowed set and length, and words a rejection with
 * the id quoted so that every rejected character shows.
 */
#include "cli/agent_id.hpp"

#include <algorithm>

#include "base/quoted_text.hpp"

namespace quorvel {

bool is_valid_agent_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxAgentIdBytes || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string invalid_agent_id_text(std::string_view id) {
  return "Invalid agent id: " + quote_text(id);
}

}  // namespace quorvel
