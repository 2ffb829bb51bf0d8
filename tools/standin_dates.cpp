/*
 * Turns placeholder texts into UTC dates relative to a given clock. expand_placeholder matches the
 * prefix, parse_offset checks the signed count after it, unit_seconds scales a count given to
 * @now, and format_utc renders the final second count through gmtime_r and strftime.
 */
#include "standin_dates.hpp"

#include <charconv>
#include <ctime>

namespace standin {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMaxOffset = 1'000'000'000;  // keeps the arithmetic far from overflow

// "", "-N" or "+N"; the digits must fill the rest of the text.
std::optional<std::int64_t> parse_offset(std::string_view text) {
  // An empty suffix is an offset of zero, so a bare "@today" or "@now" means the current day or
  // moment.
  if (text.empty()) return 0;
  if (text.size() < 2 || (text[0] != '-' && text[0] != '+')) return std::nullopt;
  // A digit is required right after the sign because from_chars would read a second minus itself,
  // so "+-3" would otherwise come back as -3.
  if (text[1] < '0' || text[1] > '9') return std::nullopt;
  std::int64_t value = 0;
  const char* first = text.data() + 1;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc{} || end != last || value > kMaxOffset) return std::nullopt;
  return text[0] == '-' ? -value : value;
}

std::optional<std::int64_t> unit_seconds(char unit) {
  switch (unit) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return kDay;
    default:
      return std::nullopt;
  }
}

std::string format_utc(std::int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buffer[40];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

}  // namespace

std::optional<std::string> expand_placeholder(std::string_view text, std::int64_t now) {
  if (text.starts_with("@today")) {
    auto days = parse_offset(text.substr(6));
    if (!days) return std::nullopt;
    // Floor division so times before the epoch land on the right day: for now = -1, (-1 - 86400 +
    // 1) / 86400 gives -1, where plain division would give 0.
    std::int64_t today = now >= 0 ? now / kDay : (now - kDay + 1) / kDay;
    return format_utc((today + *days) * kDay, "%Y-%m-%d");
  }
  if (text.starts_with("@now")) {
    std::string_view rest = text.substr(4);
    std::int64_t scale = 1;
    if (!rest.empty()) {
      // The last character must be a unit, so "@now-90m" gives unit 60, count -90 and now minus
      // 5400 seconds, while "@now-5" fails because '5' is no unit.
      auto unit = unit_seconds(rest.back());
      rest.remove_suffix(1);
      // A unit with nothing left before it, as in "@nowh", is not a placeholder.
      if (!unit || rest.empty()) return std::nullopt;
      scale = *unit;
    }
    auto count = parse_offset(rest);
    if (!count) return std::nullopt;
    return format_utc(now + *count * scale, "%Y-%m-%dT%H:%M:%SZ");
  }
  return std::nullopt;
}

}  // namespace standin
