// The readers' two passes, each on its own, so a fuzz target can check that they agree.
#pragma once

#include <expected>
#include <string_view>

#include "report/json_read.hpp"

namespace quorvel::fuzz {

// The strict pass alone, without the fast pass in front of it. `text` must be valid UTF-8.
template <typename R>
std::expected<R, JsonError> strict_read(std::string_view text);

// The fast pass alone; nothing when it declines. `text` must be valid UTF-8.
template <typename R>
std::optional<R> fast_read(std::string_view text);

// The public reader of each record.
std::expected<AgentsReport, JsonError> public_read(std::string_view text, const AgentsReport*);
std::expected<RosterReport, JsonError> public_read(std::string_view text, const RosterReport*);
std::expected<TrayConfig, JsonError> public_read(std::string_view text, const TrayConfig*);

// True when simdjson's DOM parser refuses the text only for a number it cannot hold (an integer
// beyond 64 bits, a number beyond a double's range): the one case the fast pass may decline while
// the strict pass accepts.
bool has_number_the_fast_pass_cannot_hold(std::string_view text);

}  // namespace quorvel::fuzz
