/*
 * Turns a list of agents into one health level, and supplies the date arithmetic behind it.
 * parse_ymd_to_days checks the first ten characters as a calendar date and converts them to a day
 * count through days_from_civil. today_day_number gives the matching count from the system clock.
 * compute_health takes today as a parameter rather than reading the clock. It folds every agent's
 * parse error, live counts and freshest session date into Grey, Green, Yellow or Red.
 */
#include "report/health.hpp"

#include <array>
#include <chrono>
#include <limits>

namespace quorvel {

namespace {

// Both name functions index these arrays by the Health value cast to an integer, so the order
// follows the enumerators' values.
constexpr std::array<std::string_view, 4> kJsonNames = {"grey", "green", "yellow", "red"};
constexpr std::array<std::string_view, 4> kDisplayNames = {"Grey", "Green", "Yellow", "Red"};

// "+"? digits, as a signed 64-bit number; nothing on any other byte or on overflow.
std::optional<std::int64_t> parse_piece(std::string_view piece) {
  // A lone "+" becomes empty and is rejected. A "-" is never accepted, since it is not a digit.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    // Rejects the digit before multiplying. With value 922337203685477580, digit 7 gives
    // (max-7)/10 = 922337203685477580, which is accepted and yields the maximum. Digit 8 gives
    // 922337203685477579, which is smaller than value, so it is rejected.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t month_length(std::int64_t y, std::int64_t m) {
  static constexpr std::array<std::int64_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                         31, 31, 30, 31, 30, 31};
  // The caller has already checked that m is 1 to 12, so m - 1 stays inside the table.
  return m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Howard Hinnant's days_from_civil; exact for the proleptic Gregorian calendar. The year is
// read as a 64-bit number, so very large years are computed in 128 bits and rejected on overflow.
std::optional<std::int64_t> days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March, so February is the year's last month: January and February belong to
  // the previous year.
  __int128 yy = static_cast<__int128>(y) - (m <= 2 ? 1 : 0);
  // Floors for negative years, for example yy = -1 gives era -1, so yoe stays within 0 to 399.
  __int128 era = (yy >= 0 ? yy : yy - 399) / 400;
  __int128 yoe = yy - era * 400;
  __int128 mp = (m + 9) % 12;
  __int128 doy = (153 * mp + 2) / 5 + d - 1;
  __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2000-03-01: yy 2000, era 5, yoe 0, mp 0, doy 0, doe 0, giving 5 * 146097 - 719468 = 11017
  // days.
  __int128 days = era * 146097 + doe - 719468;
  if (days > std::numeric_limits<std::int64_t>::max() ||
      days < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(days);
}

}  // namespace

std::string_view health_json_name(Health h) { return kJsonNames[static_cast<std::size_t>(h)]; }

std::string_view health_display_name(Health h) {
  return kDisplayNames[static_cast<std::size_t>(h)];
}

std::optional<std::int64_t> parse_ymd_to_days(std::string_view text) {
  // Accepts exactly ten characters, or more when the eleventh is 'T': "2024-05-01T09:00" passes,
  // "2024-05-01 09:00" does not.
  if (text.size() < 10 || (text.size() > 10 && text[10] != 'T')) return std::nullopt;
  std::string_view date = text.substr(0, 10);
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    std::size_t dash = date.find('-', start);
    // Stops at a third dash before storing a fourth piece. Empty pieces, as in "--", fail later in
    // parse_piece.
    if (count == pieces.size()) return std::nullopt;
    pieces[count++] = date.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  auto y = parse_piece(pieces[0]);
  auto m = parse_piece(pieces[1]);
  auto d = parse_piece(pieces[2]);
  if (!y || !m || !d) return std::nullopt;
  // "2024-02-29" passes; "2023-02-29" and "1900-02-29" fail, since 1900 is divisible by 100 but
  // not by 400.
  if (*m < 1 || *m > 12 || *d < 1 || *d > month_length(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

std::int64_t today_day_number() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock before 1970 gives day 0 rather than a negative day.
  return secs < 0 ? 0 : secs / 86400;
}

Health compute_health(const List<Agent>& agents, std::int64_t today) {
  if (agents.empty()) return Health::Grey;
  bool any_error = false;
  bool all_error = true;
  bool live = false;
  std::optional<std::int64_t> freshest_age;
  for (const Agent& a : agents) {
    any_error = any_error || a.parse_error.has_value();
    all_error = all_error && a.parse_error.has_value();
    // A missing live count counts as zero.
    live = live || (a.live_count.value_or(0) > 0) || (a.live_process_count.value_or(0) > 0);
    if (!a.freshest_session_date) continue;
    if (auto day = parse_ymd_to_days(*a.freshest_session_date)) {
      // Saturating: a date millions of years away must not overflow the age.
      __int128 age = static_cast<__int128>(today) - *day;
      std::int64_t clamped =
          age > std::numeric_limits<std::int64_t>::max()   ? std::numeric_limits<std::int64_t>::max()
          : age < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                           : static_cast<std::int64_t>(age);
      // Keeps the smallest age, which is the freshest date. A future date gives a negative age and
      // wins.
      if (!freshest_age || clamped < *freshest_age) freshest_age = clamped;
    }
  }
  if (all_error) return Health::Red;
  if (live) return any_error ? Health::Yellow : Health::Green;
  // Today 20000 with a freshest day of 19993 gives age 7, which is Green. Day 19992 gives age 8,
  // which is Yellow. An agent list with no readable date is Yellow.
  bool stale = any_error || !freshest_age || *freshest_age >= 8;
  return stale ? Health::Yellow : Health::Green;
}

}  // namespace quorvel
