// Health classification of one read and the date arithmetic it rests on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report/records.hpp"

namespace quorvel {

std::string_view health_json_name(Health h);  // "grey"
std::string_view health_display_name(Health h);  // "Grey"

// Days since 1970-01-01 for "YYYY-MM-DD" (optionally followed by "T..."); nothing otherwise.
std::optional<std::int64_t> parse_ymd_to_days(std::string_view text);

// Whole days since the Unix epoch by the system clock; 0 before 1970.
std::int64_t today_day_number();

Health compute_health(const List<Agent>& agents, std::int64_t today);

}  // namespace quorvel
