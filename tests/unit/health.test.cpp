/*
 * Checks, through table-driven gtest cases, how the health report reads session dates and turns a
 * list of agents into one colour. parse_ymd_to_days is held to exact day counts from 1970-01-01,
 * compute_health to agent lists built by the agent helper against the fixed day kToday, and the
 * two name functions to their lowercase and capitalised spellings. The freshness cases take their
 * dates from days_ago, so the age limits are tested in whole days before kToday.
 */
#include "report/health.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct DateCase {
  const char* text;
  // Days from 1970-01-01, negative before it; nullopt means the parser must refuse the text.
  std::optional<std::int64_t> days;
};

TEST(ParseYmdToDays, AcceptsOnlyExactDatesAndComputesEpochDays) {
  const DateCase cases[] = {
      {"1970-01-01", 0},
      {"1970-01-02", 1},
      {"1969-12-31", -1},
      {"2000-03-01", 11017},
      {"2000-02-29", 11016},           // divisible by 400: leap
      {"2024-05-01T23:59:59+02:00", 19844},  // time and offset ignored
      {"2024-05-01T", 19844},
      {"+2024-5-01", 19844},            // ten bytes; a "+" and short pieces are allowed
      {"2024-5-1", std::nullopt},       // 8 bytes
      {"2024-05-01x", std::nullopt},    // eleventh byte not T
      {"2024-05-01 10:00", std::nullopt},
      {"2024-02-30", std::nullopt},     // no such day
      {"2023-02-29", std::nullopt},     // not a leap year
      {"1900-02-29", std::nullopt},     // divisible by 100, not 400
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024/01/01", std::nullopt},     // one piece
      {"20-24-01-1", std::nullopt},     // four pieces
      {"2024--0101", std::nullopt},     // empty piece
      {"+024-01-01", -710762},
      {"2024-+1-01", 19723},           // "+" before digits is allowed in any piece
      {"2024-+-101", std::nullopt},     // "+" alone
      {"2024-0a-01", std::nullopt},
      {"", std::nullopt},
      {"0000-01-01", -719528},          // proleptic Gregorian year 0, a leap year
      {"0001-01-01", -719162},
      {"9999-12-31", 2932896},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing the optionals checks a refusal and an exact day count with the same assertion.
    EXPECT_EQ(parse_ymd_to_days(c.text), c.days);
  }
}

// Every agent gets the same id, so the cases differ only in date, parse error and the two live
// counters. The defaulted arguments leave those fields unset rather than zero, which the "live
// count zero" cases need to tell absent from zero.
Agent agent(std::optional<std::string> date, std::optional<std::string> parse_error = {},
            std::optional<std::uint64_t> live_count = {},
            std::optional<std::uint64_t> live_process_count = {}) {
  Agent a;
  a.id = "a";
  a.freshest_session_date = std::move(date);
  a.parse_error = std::move(parse_error);
  a.live_count = live_count;
  a.live_process_count = live_process_count;
  return a;
}

// 19723 days reach 2024-01-01; adding 31 + 29 + 31 + 30 = 121 days for January to April gives
// 19844.
constexpr std::int64_t kToday = 19844;  // 2024-05-01

std::string days_ago(int n) {
  // 2024-05-01 minus n days, for n < 30 within April/May.
  if (n == 0) return "2024-05-01";
  // For n from 1 to 30 the day is 31 - n in April, so n = 8 gives 2024-04-23, eight days before
  // kToday. n = 0 returns early because April has no 31st. From n = 22 the day gets a leading
  // zero, which keeps the text at the ten bytes the parser needs.
  int day = 31 - n;
  return std::string("2024-04-") + (day < 10 ? "0" : "") + std::to_string(day);
}

struct HealthCase {
  const char* name;
  List<Agent> agents;
  Health expected;
};

TEST(ComputeHealth, ClassifiesByErrorsLivenessAndFreshness) {
  // Together the cases fix an order. If every agent has a parse error the result is Red, even when
  // one is live. A partial parse error gives Yellow, even beside a live and fresh agent. A live
  // agent gives Green whatever its date. Otherwise the freshest readable date decides: an age of 7
  // days is still Green and 8 is Yellow.
  const HealthCase cases[] = {
      {"no agents", {}, Health::Grey},
      {"fresh today", {agent(days_ago(0))}, Health::Green},
      {"exactly seven days", {agent(days_ago(7))}, Health::Green},
      {"eight days", {agent(days_ago(8))}, Health::Yellow},
      {"no date", {agent({})}, Health::Yellow},
      {"impossible date only", {agent("2024-02-30")}, Health::Yellow},
      {"future date counts as fresh", {agent("2024-06-01")}, Health::Green},
      {"date with time and offset", {agent("2024-05-01T23:59:59+02:00")}, Health::Green},
      {"freshest of several wins", {agent(days_ago(20)), agent(days_ago(2))}, Health::Green},
      {"all parse errors", {agent({}, "bad"), agent({}, "bad")}, Health::Red},
      {"all parse errors even when live", {agent({}, "bad", 2), agent({}, "bad")}, Health::Red},
      {"one parse error, other live and fresh",
       {agent(days_ago(0), {}, 1), agent({}, "bad")},
       Health::Yellow},
      {"parse-error agent's date still counts", {agent(days_ago(0), "bad"), agent({})},
       Health::Yellow},
      {"live process and year-old date", {agent("2023-05-01", {}, {}, 1)}, Health::Green},
      {"live count zero falls to process count", {agent({}, {}, 0, 3)}, Health::Green},
      {"live count zero, process count zero", {agent({}, {}, 0, 0)}, Health::Yellow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_health(c.agents, kToday), c.expected);
  }
}

TEST(ComputeHealth, DistantDatesDoNotOverflowTheAge) {
  // "99999-1-01" is ten bytes, so a five-digit year is read. An unread date would give Yellow
  // here, so Green shows it was taken as a far-future date.
  EXPECT_EQ(compute_health({agent("99999-1-01")}, kToday), Health::Green);
  // INT64_MIN minus 2932896 lies below the int64 range. The expected Green needs this gap to still
  // count as a future date and not as an overflowed age.
  EXPECT_EQ(compute_health({agent("9999-12-31")}, std::numeric_limits<std::int64_t>::min()),
            Health::Green);
}

TEST(HealthNames, JsonAndDiagnosticForms) {
  const std::pair<Health, std::pair<const char*, const char*>> cases[] = {
      {Health::Grey, {"grey", "Grey"}},
      {Health::Green, {"green", "Green"}},
      {Health::Yellow, {"yellow", "Yellow"}},
      {Health::Red, {"red", "Red"}},
  };
  // Each pair gives the lowercase JSON spelling first and the capitalised display spelling second.
  for (const auto& [h, names] : cases) {
    EXPECT_EQ(health_json_name(h), names.first);
    EXPECT_EQ(health_display_name(h), names.second);
  }
}

}  // namespace
}  // namespace quorvel
