// The check that an agent id is safe to hand to the CLI, and the failure text that quotes a
// rejected id, so that a person sees exactly which characters were rejected.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kMaxAgentIdBytes = 64;

// 1 to 64 bytes of [a-z0-9_-], the first not '-'.
bool is_valid_agent_id(std::string_view id);

// "Invalid agent id: " and the quoted form (quote_text).
std::string invalid_agent_id_text(std::string_view id);

}  // namespace quorvel
