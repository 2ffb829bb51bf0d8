/*
 * Runs the CLI for roster commands. Each run resolves the CLI path anew and runs it under
 * run_bounded's limits. Any failure becomes text for a person via cli_failure_text. read_roster
 * parses the output of "agents list --json". change_agent_enabled_and_reread checks the id, runs
 * enable or disable, calls `after_change`, then reads the roster again.
 */
#include "cli/roster.hpp"

#include <utility>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "cli/agent_id.hpp"
#include "cli/failure.hpp"
#include "cli/resolve_cli.hpp"
#include "report/json_read.hpp"

namespace quorvel {

namespace {

// The launch message captures `path` by reference, so this wording is used only while the caller's
// path lives, as within run_roster_cli.
CliFailureWording wording_for(const std::string& path) {
  return {.detail = CliFailureWording::Detail::StderrElseStdout,
          .timeout_advice = "",
          .launch_failure = [&path](int os_error) {
            return "Failed to launch Quorvel CLI (" + path + "): " + os_error_text(os_error) + ".";
          }};
}

}  // namespace

std::expected<std::string, std::string> run_roster_cli(const std::vector<std::string>& args,
                                                       const RunLimits& limits) {
  // The same path is run and named in the failure text, so the message shows the program actually
  // launched.
  const std::string path = resolve_cli().path;
  auto run = run_bounded(Command{path, args}, limits);
  if (auto error = cli_failure_text(run, limits, wording_for(path))) {
    return std::unexpected(std::move(*error));
  }
  return to_valid_utf8(run->stdout_bytes);
}

RosterResult read_roster(const RunLimits& limits) {
  auto output = run_roster_cli({"agents", "list", "--json"}, limits);
  if (!output) return RosterResult{.report = std::nullopt, .error = std::move(output.error())};
  auto report = read_roster_report(*output);
  // Called whether or not parsing succeeded, before the result is inspected.
  trim_reader_workspace();
  if (!report) {
    return RosterResult{.report = std::nullopt,
                        .error = "Roster JSON did not parse: " + report.error().description};
  }
  return RosterResult{.report = std::move(*report), .error = std::nullopt};
}

namespace {

// "agents enable|disable ID"; the CLI's output is discarded. `agent_id` has passed
// is_valid_agent_id and goes as one argument, unchanged.
std::expected<void, std::string> change_agent_enabled(const std::string& agent_id, bool enabled,
                                                      const RunLimits& limits) {
  auto output = run_roster_cli({"agents", enabled ? "enable" : "disable", agent_id}, limits);
  if (!output) return std::unexpected(std::move(output.error()));
  return {};
}

}  // namespace

RosterResult change_agent_enabled_and_reread(std::string_view agent_id, bool enabled,
                                             const std::function<void()>& after_change,
                                             const RunLimits& limits) {
  // An invalid id is refused before any process starts, so it costs no CLI run.
  if (!is_valid_agent_id(agent_id)) {
    return RosterResult{.report = std::nullopt, .error = invalid_agent_id_text(agent_id)};
  }
  auto changed = change_agent_enabled(std::string(agent_id), enabled, limits);
  if (!changed) return RosterResult{.report = std::nullopt, .error = std::move(changed.error())};
  // Runs only after a successful change, before the reread; an empty function is skipped.
  if (after_change) after_change();
  // A failed reread returns its error even though the change already took effect.
  return read_roster(limits);
}

}  // namespace quorvel
