/*
 * Runs a callable inside a catch-all so that no exception leaves it, and reports any caught
 * exception as one stderr line through write_stderr_line.
 */
#include "base/run_guarded.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

namespace quorvel {
namespace {

void report_internal_error(const char* what) noexcept {
  try {
    write_stderr_line(std::string("tray: internal error: ") + what);
  } catch (...) {
    // No memory for the line: nothing to say it with.
  }
}

}  // namespace

void run_guarded(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    report_internal_error(e.what());
  } catch (...) {
    report_internal_error("unknown exception");
  }
}

void write_stderr_line(std::string_view line) noexcept {
  std::string text;
  try {
    // The line feed is joined to the line so that one write carries both; if that copy cannot be
    // allocated, nothing is written.
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
  } catch (...) {
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error ends the attempt; a short write resumes where it
    // stopped.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace quorvel
