// Runs the CLI with no input, capped outputs, a deadline, and nothing left behind:
// the child leads its own process group, which is killed once the child is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace quorvel {

struct Command {
  std::string program;  // a path, or a bare name searched on PATH
  std::vector<std::string> args;
};

struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than by exiting
  int code = 0;           // exit code, or the signal number when `signaled`
  bool success() const { return !signaled && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

struct BoundedOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

struct ExecError {
  enum class Kind { Io, Timeout };
  Kind kind = Kind::Io;
  int os_error = 0;  // errno, for Io
};

struct RunLimits {
  std::chrono::milliseconds deadline{30'000};
  std::size_t stdout_cap = 8'388'608;
  std::size_t stderr_cap = 262'144;
  std::chrono::milliseconds reader_wait{2'000};
};

// Blocks for up to the deadline plus output collection; never call it on the UI thread.
std::expected<BoundedOutput, ExecError> run_bounded(const Command& command,
                                                    const RunLimits& limits = {});

}  // namespace quorvel
