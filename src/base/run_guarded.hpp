// The boundary that no exception crosses: C callbacks and thread entries call through it, so that
// nothing unwinds into C code or ends the process.
#pragma once

#include <functional>
#include <string_view>

namespace quorvel {

// Runs `work` and contains any exception, reported as one "tray: internal error: " line.
void run_guarded(const std::function<void()>& work) noexcept;

// Writes `line` and a line feed to stderr in one write, so that lines from several threads
// never interleave.
void write_stderr_line(std::string_view line) noexcept;

}  // namespace quorvel
