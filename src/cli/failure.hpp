// How a run of the CLI that gave no usable output reads to a person: the sentences every reader
// shares, and the few places where the agents read and the roster commands differ.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "cli/run_bounded.hpp"

namespace quorvel {

struct CliFailureWording {
  // What stands for the details of a failed exit.
  enum class Detail {
    // Standard error, with a note when it was cut at the cap; "(no stderr output)" when empty.
    Stderr,
    // Standard error, else standard output (the roster commands print their errors there);
    // "(no output)" when both are empty.
    StderrElseStdout,
  };
  Detail detail = Detail::Stderr;
  // Follows "...; the process was killed." after a space when not empty.
  std::string timeout_advice;
  // The whole text when the CLI could not be started, from the errno.
  std::function<std::string(int os_error)> launch_failure;
};

// The failure text of a run that did not exit with status 0 and its whole output; nothing when
// it did.
std::optional<std::string> cli_failure_text(const std::expected<BoundedOutput, ExecError>& run,
                                            const RunLimits& limits,
                                            const CliFailureWording& wording);

}  // namespace quorvel
