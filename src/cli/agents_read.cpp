/*
 * Performs one agents read from end to end. resolve_cli picks the engine path and run_bounded runs
 * it under the limits; cli_failure_text turns a bad run into the error. Clean stdout is made valid
 * UTF-8, parsed in place, given live process counts and classified by compute_health. The result
 * starts Red with the command and the resolution filled in, so every early return carries them.
 * read_agents_shared routes calls through SingleFlight keyed by scope, with default limits and the
 * real process table.
 */
#include "cli/agents_read.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "cli/failure.hpp"
#include "cli/process_table.hpp"
#include "cli/resolve_cli.hpp"
#include "cli/single_flight.hpp"
#include "report/health.hpp"
#include "report/json_read.hpp"

namespace quorvel {

namespace {

std::vector<std::string> args_for(Scope scope) {
  if (scope == Scope::Federated) return {"agents", "--json", "--federated"};
  return {"agents", "--json"};
}

std::string join_command(const std::string& path, const std::vector<std::string>& args) {
  std::string text = path;
  for (const auto& a : args) text.append(" ").append(a);
  return text;
}

std::string launch_failure_text(const ResolvedCli& cli, int os_error) {
  std::string text =
      "Quorvel isn't installed on this computer yet, or the tray can't find it.\nGet it at ";
  text += kDownloadPage;
  text += ", then press refresh.";
  text += "\n\nTechnical details: ";
  text += "could not launch " + cli.path + " (" + os_error_text(os_error) +
          "). Resolved via: " + cli.via + ".";
  // The tried list appears only when the resolver recorded locations; each location after the
  // first starts a new indented bullet line.
  if (!cli.tried.empty()) {
    text += "\nLocations tried:\n  - ";
    for (std::size_t i = 0; i < cli.tried.size(); ++i) {
      if (i > 0) text += "\n  - ";
      text += cli.tried[i];
    }
  }
  text +=
      "\nTo point the tray at an engine yourself: set QUORVEL_CLI, or cli_path in "
      "~/.quorvel/tray.json.";
  return text;
}

// The page shows the command under a read's failure: a timed-out read points at it.
CliFailureWording wording_for(const ResolvedCli& cli) {
  // The lambda holds cli by reference, so the wording must not outlive the ResolvedCli it was
  // built from; in read_agents both live within the same call.
  return {.detail = CliFailureWording::Detail::Stderr,
          .timeout_advice =
              "If this recurs, run the command below in a terminal to see where it hangs.",
          .launch_failure = [&cli](int os_error) { return launch_failure_text(cli, os_error); }};
}

}  // namespace

AgentsResult read_agents(Scope scope, const RunLimits& limits,
                         const ProcessTableReader& processes) {
  ResolvedCli cli = resolve_cli();
  std::vector<std::string> args = args_for(scope);
  AgentsResult result;
  result.health = Health::Red;
  result.command = join_command(cli.path, args);
  result.cli_path = cli.path;
  result.cli_resolved_via = cli.via;

  auto run = run_bounded(Command{cli.path, args}, limits);
  if (auto error = cli_failure_text(run, limits, wording_for(cli))) {
    result.error = std::move(error);
    return result;
  }
  // The stdout buffer is moved into the UTF-8 repair, which hands valid bytes back without copying
  // them.
  auto report = read_agents_report_in_place(to_valid_utf8(std::move(run->stdout_bytes)));
  trim_reader_workspace();
  if (!report) {
    result.error = "Could not parse CLI JSON output: " + report.error().description;
    return result;
  }
  apply_live_counts(*report, processes());
  result.health = compute_health(report->agents, today_day_number());
  result.report = std::move(*report);
  return result;
}

AgentsResult read_agents_shared(Scope scope) {
  return SingleFlight::run(scope, [scope] { return read_agents(scope); });
}

}  // namespace quorvel
