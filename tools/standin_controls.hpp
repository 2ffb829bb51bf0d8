// Test controls: environment variables that make a run misbehave the way a real CLI might.
// Order of a run: log line; delay; background child; daemon; hang; the command; its output (or
// the replacement); stderr text; signal; exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standin_output.hpp"

namespace standin {

struct Controls {
  std::int64_t delay_ms = 0;
  std::string background_child_pidfile;
  std::string daemon_pidfile;
  std::int64_t daemon_seconds = 10;
  bool hang = false;
  std::optional<std::int64_t> print_bytes;
  std::string output_file;
  std::optional<std::string> stdout_text;  // set but empty means: print nothing
  std::optional<std::string> stderr_text;
  std::int64_t stderr_repeat = 1;  // the stderr text is written this many times
  std::optional<int> signal;
  std::optional<int> exit_code;
  bool invalid_utf8 = false;
};

// One write(2) on an O_APPEND descriptor, so concurrent runs never interleave their lines.
void write_log_line(std::string_view arguments);

// All defaults when QUORVEL_STANDIN_ONLY is set and differs from `arguments`.
Controls read_controls(std::string_view arguments);

// Delay, children and hang: the faults that come before the command runs.
void run_faults_before(const Controls& controls);

// Prints what the controls let through, raises the signal and exits.
[[noreturn]] void finish(const Controls& controls, const CommandOutput& output);

}  // namespace standin
