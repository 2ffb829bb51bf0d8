// The check that an agent id is safe to hand to the CLI, and the quoted form that the
// failure text shows, so that a person sees exactly which characters were rejected.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kMaxAgentIdBytes = 64;

// 1 to 64 bytes of [a-z0-9_-], the first not '-'.
bool is_valid_agent_id(std::string_view id);

// The id between double quotes. '"' and '\' get a backslash; NUL, tab, line feed and carriage
// return read \0 \t \n \r; other non-printable characters read \u{hex}. Invalid UTF-8 bytes
// are first replaced by U+FFFD, which stands as it is.
std::string quote_agent_id(std::string_view id);

// "Invalid agent id: " and the quoted form.
std::string invalid_agent_id_text(std::string_view id);

}  // namespace quorvel
