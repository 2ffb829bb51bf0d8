// The JSON shape of each record: key names and members in declared order, and which keys a
// reader requires. Reader and writer both walk these tables, so the key order lives in one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "report/records.hpp"

namespace quorvel::json {

template <typename Record>
struct Fields;

template <>
struct Fields<LiveSession> {
  using R = LiveSession;
  static constexpr std::array<std::string_view, 7> names = {
      "instance", "session_id", "title", "host", "project", "started_at", "age_s"};
  static constexpr auto members = std::tuple{&R::instance, &R::session_id, &R::title, &R::host,
                                             &R::project,  &R::started_at, &R::age_s};
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RecentThread> {
  using R = RecentThread;
  static constexpr std::array<std::string_view, 3> names = {"instance", "title", "updated_at"};
  static constexpr auto members = std::tuple{&R::instance, &R::title, &R::updated_at};
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RecentActivity> {
  using R = RecentActivity;
  static constexpr std::array<std::string_view, 4> names = {"date", "project_focus", "key_actions",
                                                            "visibility"};
  static constexpr auto members =
      std::tuple{&R::date, &R::project_focus, &R::key_actions, &R::visibility};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<Source> {
  using R = Source;
  static constexpr std::array<std::string_view, 4> names = {"name", "kind", "reachable",
                                                            "agent_count"};
  static constexpr auto members = std::tuple{&R::name, &R::kind, &R::reachable, &R::agent_count};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<Agent> {
  using R = Agent;
  static constexpr std::array<std::string_view, 16> names = {
      "id",          "type",          "instance",           "role_narrative",
      "last_updated", "capability_count", "session_count",  "freshest_session_date",
      "recent_activity", "parse_error", "source",           "source_kind",
      "live_process_count", "live_count", "live_sessions",  "recent_threads"};
  static constexpr auto members = std::tuple{
      &R::id,          &R::type,          &R::instance,           &R::role_narrative,
      &R::last_updated, &R::capability_count, &R::session_count,  &R::freshest_session_date,
      &R::recent_activity, &R::parse_error, &R::source,           &R::source_kind,
      &R::live_process_count, &R::live_count, &R::live_sessions,  &R::recent_threads};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<AgentsReport> {
  using R = AgentsReport;
  static constexpr std::array<std::string_view, 5> names = {"schema", "generated_from", "machine",
                                                            "agents", "sources"};
  static constexpr auto members =
      std::tuple{&R::schema, &R::generated_from, &R::machine, &R::agents, &R::sources};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<AgentsResult> {
  using R = AgentsResult;
  static constexpr std::array<std::string_view, 6> names = {
      "health", "report", "error", "command", "cli_path", "cli_resolved_via"};
  static constexpr auto members = std::tuple{&R::health,  &R::report,   &R::error,
                                             &R::command, &R::cli_path, &R::cli_resolved_via};
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<RosterAgent> {
  using R = RosterAgent;
  static constexpr std::array<std::string_view, 5> names = {"id", "label", "detected", "enabled",
                                                            "manifest"};
  static constexpr auto members =
      std::tuple{&R::id, &R::label, &R::detected, &R::enabled, &R::manifest};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<RosterReport> {
  using R = RosterReport;
  static constexpr std::array<std::string_view, 2> names = {"schema", "agents"};
  static constexpr auto members = std::tuple{&R::schema, &R::agents};
  static constexpr std::uint32_t required = 1u << 0;
};

template <>
struct Fields<RosterResult> {
  using R = RosterResult;
  static constexpr std::array<std::string_view, 2> names = {"report", "error"};
  static constexpr auto members = std::tuple{&R::report, &R::error};
  static constexpr std::uint32_t required = 0;
};

template <>
struct Fields<TrayConfig> {
  using R = TrayConfig;
  static constexpr std::array<std::string_view, 1> names = {"cli_path"};
  static constexpr auto members = std::tuple{&R::cli_path};
  static constexpr std::uint32_t required = 0;
};

// Calls `f(name, member pointer)` for each field in declared order.
template <typename Record, typename F>
constexpr void for_each_field(F&& f) {
  using D = Fields<Record>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(D::names[I], std::get<I>(D::members)), ...);
  }(std::make_index_sequence<D::names.size()>{});
}

// Calls `f(member pointer)` for field `index`; returns what `f` returns.
template <typename Record, typename F>
constexpr bool visit_field(std::size_t index, F&& f) {
  using D = Fields<Record>;
  bool result = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (result = f(std::get<I>(D::members)), true) : false) || ...);
  }(std::make_index_sequence<D::names.size()>{});
  return result;
}

// Index of `key` among the record's names, or -1.
template <typename Record>
constexpr int field_index(std::string_view key) {
  constexpr auto& names = Fields<Record>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == key.size() && names[i] == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace quorvel::json
