// Strict readers for what the CLI prints: unknown keys skipped (but still validated),
// everything else exact. Every error says what was wrong and where.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "report/records.hpp"

namespace quorvel {

struct JsonError {
  // Full description, position included, e.g. "missing field `id` at line 3 column 5".
  std::string description;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  bool operator==(const JsonError&) const = default;
};

// `text` must be valid UTF-8 (callers replace invalid sequences first).
std::expected<AgentsReport, JsonError> read_agents_report(std::string_view text);
// The same, for a text the caller gives up: when the string's capacity leaves room for the
// parser's padding, the text is read where it lies instead of being copied first.
std::expected<AgentsReport, JsonError> read_agents_report_in_place(std::string&& text);
std::expected<RosterReport, JsonError> read_roster_report(std::string_view text);
std::expected<TrayConfig, JsonError> read_tray_config(std::string_view text);

// Each thread keeps its reader's buffers for the next read: back-to-back reads then spare the
// page faults of fresh ones. Buffers sized for more than this are given back by
// trim_reader_workspace, which the reads of the CLI's output call when they are done, so a thread
// that once read a large report does not hold tens of megabytes for the rest of its life.
inline constexpr std::size_t kKeptReaderCapacity = std::size_t{1} << 20;

// The text sizes that the calling thread's reader buffers are sized for, added up.
std::size_t reader_workspace_capacity();
// Frees the calling thread's reader buffers when they are sized for more than kKeptReaderCapacity.
void trim_reader_workspace();

}  // namespace quorvel
