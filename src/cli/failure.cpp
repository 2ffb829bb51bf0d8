/*
 * Turns a CLI run into a readable failure text, checking in order: no run at all (a timeout or a
 * launch failure), then an exit that is not a success, then truncated stdout. Only a complete,
 * successful run yields nothing. The caller's wording supplies the timeout advice, the launch text
 * and which streams stand for an exit's details.
 */
#include "cli/failure.hpp"

#include <chrono>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quorvel {
namespace {

using Detail = CliFailureWording::Detail;

std::string timeout_text(const RunLimits& limits, const std::string& advice) {
  // The deadline is truncated to whole seconds, so a 1500 ms deadline reads "1s".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count();
  std::string text =
      "Quorvel CLI did not finish within " + std::to_string(secs) + "s; the process was killed.";
  if (!advice.empty()) text += " " + advice;
  return text;
}

std::string exit_detail(const BoundedOutput& out, const RunLimits& limits, Detail detail) {
  std::string text = trim_white_space(to_valid_utf8(out.stderr_bytes));
  if (detail == Detail::StderrElseStdout) {
    if (text.empty()) text = trim_white_space(to_valid_utf8(out.stdout_bytes));
    return text.empty() ? "(no output)" : text;
  }
  // StderrElseStdout has already returned, so only Stderr carries this note; a truncated stderr
  // that trims to empty shows the note alone instead of "(no stderr output)".
  if (out.stderr_truncated) {
    text += "\n[stderr truncated at " + std::to_string(limits.stderr_cap) + " bytes]";
  }
  return text.empty() ? "(no stderr output)" : text;
}

}  // namespace

std::optional<std::string> cli_failure_text(const std::expected<BoundedOutput, ExecError>& run,
                                            const RunLimits& limits,
                                            const CliFailureWording& wording) {
  if (!run) {
    if (run.error().kind == ExecError::Kind::Timeout) {
      return timeout_text(limits, wording.timeout_advice);
    }
    return wording.launch_failure(run.error().os_error);
  }
  if (!run->status.success()) {
    // A signalled exit reads "status signal", with no number.
    const std::string code = run->status.signaled ? "signal" : std::to_string(run->status.code);
    return "Quorvel CLI exited with status " + code + ".\n" +
           exit_detail(*run, limits, wording.detail);
  }
  if (run->stdout_truncated) {
    return "Quorvel CLI produced more than " + std::to_string(limits.stdout_cap) +
           " bytes of output; the capture was truncated and cannot be parsed.";
  }
  return std::nullopt;
}

}  // namespace quorvel
