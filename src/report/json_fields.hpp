// The JSON shape of each record: key names and members in declared order, and which keys a
// reader requires. Reader and writer both walk these tables, so the key order lives in one place.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "report/records.hpp"

namespace quorvel::json {

// One key of a record and the member that holds its value.
template <typename Member>
struct Field {
  std::string_view name;
  Member member;
};
template <typename Member>
Field(const char*, Member) -> Field<Member>;

template <typename Record>
struct Fields;

template <>
struct Fields<LiveSession> {
  using R = LiveSession;
  static constexpr auto all = std::tuple{
      Field{"instance", &R::instance}, Field{"session_id", &R::session_id},
      Field{"title", &R::title},       Field{"host", &R::host},
      Field{"project", &R::project},   Field{"started_at", &R::started_at},
      Field{"age_s", &R::age_s},
  };
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RecentThread> {
  using R = RecentThread;
  static constexpr auto all = std::tuple{
      Field{"instance", &R::instance},
      Field{"title", &R::title},
      Field{"updated_at", &R::updated_at},
  };
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RecentActivity> {
  using R = RecentActivity;
  static constexpr auto all = std::tuple{
      Field{"date", &R::date},
      Field{"project_focus", &R::project_focus},
      Field{"key_actions", &R::key_actions},
      Field{"visibility", &R::visibility},
  };
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<Source> {
  using R = Source;
  static constexpr auto all = std::tuple{
      Field{"name", &R::name},
      Field{"kind", &R::kind},
      Field{"reachable", &R::reachable},
      Field{"agent_count", &R::agent_count},
  };
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<Agent> {
  using R = Agent;
  static constexpr auto all = std::tuple{
      Field{"id", &R::id},
      Field{"type", &R::type},
      Field{"instance", &R::instance},
      Field{"role_narrative", &R::role_narrative},
      Field{"last_updated", &R::last_updated},
      Field{"capability_count", &R::capability_count},
      Field{"session_count", &R::session_count},
      Field{"freshest_session_date", &R::freshest_session_date},
      Field{"recent_activity", &R::recent_activity},
      Field{"parse_error", &R::parse_error},
      Field{"source", &R::source},
      Field{"source_kind", &R::source_kind},
      Field{"live_process_count", &R::live_process_count},
      Field{"live_count", &R::live_count},
      Field{"live_sessions", &R::live_sessions},
      Field{"recent_threads", &R::recent_threads},
  };
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<AgentsReport> {
  using R = AgentsReport;
  static constexpr auto all = std::tuple{
      Field{"schema", &R::schema},   Field{"generated_from", &R::generated_from},
      Field{"machine", &R::machine}, Field{"agents", &R::agents},
      Field{"sources", &R::sources},
  };
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<AgentsResult> {
  using R = AgentsResult;
  static constexpr auto all = std::tuple{
      Field{"health", &R::health},     Field{"report", &R::report},
      Field{"error", &R::error},       Field{"command", &R::command},
      Field{"cli_path", &R::cli_path}, Field{"cli_resolved_via", &R::cli_resolved_via},
  };
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RosterAgent> {
  using R = RosterAgent;
  static constexpr auto all = std::tuple{
      Field{"id", &R::id},
      Field{"label", &R::label},
      Field{"detected", &R::detected},
      Field{"enabled", &R::enabled},
      Field{"manifest", &R::manifest},
  };
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<RosterReport> {
  using R = RosterReport;
  static constexpr auto all = std::tuple{Field{"schema", &R::schema}, Field{"agents", &R::agents}};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<RosterResult> {
  using R = RosterResult;
  static constexpr auto all = std::tuple{Field{"report", &R::report}, Field{"error", &R::error}};
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<TrayConfig> {
  using R = TrayConfig;
  static constexpr auto all = std::tuple{Field{"cli_path", &R::cli_path}};
  static constexpr std::uint32_t required = 0;
};

template <typename Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Fields<Record>::all)>;

// The record's key names in declared order.
template <typename Record>
inline constexpr auto kNames = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
    Fields<Record>::all);

// Calls `f(name, member pointer)` for each field in declared order.
template <typename Record, typename F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field.name, field.member), ...); },
             Fields<Record>::all);
}

template <typename Record, typename F, std::size_t... I>
constexpr bool visit_field_at(std::size_t index, F& f, std::index_sequence<I...>) {
  bool result = false;
  ((index == I ? (result = f(std::get<I>(Fields<Record>::all).member), true) : false) || ...);
  return result;
}

// Calls `f(member pointer)` for field `index`; returns what `f` returns.
template <typename Record, typename F>
constexpr bool visit_field(std::size_t index, F&& f) {
  return visit_field_at<Record>(index, f, std::make_index_sequence<kFieldCount<Record>>{});
}

// A key's length and first seven bytes in one word: one comparison rules out nearly every
// name that differs.
constexpr std::uint64_t key_signature(std::string_view s) {
  std::uint64_t v = s.size() & 0xFF;
  for (std::size_t i = 0; i < s.size() && i < 7; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * (i + 1));
  }
  return v;
}

template <typename Record>
constexpr auto kSignatures = [] {
  constexpr auto& names = kNames<Record>;
  std::array<std::uint64_t, names.size()> sigs{};
  for (std::size_t i = 0; i < names.size(); ++i) sigs[i] = key_signature(names[i]);
  return sigs;
}();

// Index of `key` among the record's names, or -1. The search starts at `from` (at most the
// number of names): where the next key stands when the writer keeps the declared order. Reads 8
// bytes from key.data(), so the key must lie in a padded buffer (as the parser's input and string
// buffers do).
template <typename Record>
int field_index(std::string_view key, std::size_t from = 0) {
  if (key.size() > 255) return -1;
  std::uint64_t word;
  std::memcpy(&word, key.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  std::uint64_t sig = (word << 8) | key.size();
  if (key.size() < 7) sig &= (std::uint64_t{1} << (8 * (key.size() + 1))) - 1;
  constexpr auto& names = kNames<Record>;
  for (std::size_t step = 0; step < names.size(); ++step) {
    const std::size_t i = from + step < names.size() ? from + step : from + step - names.size();
    if (kSignatures<Record>[i] == sig && (key.size() <= 7 || names[i] == key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace quorvel::json
