/*
 * Routes window commands by exact name to handlers. The data handlers give their blocking work to
 * the task pool through run_blocking and answer from its completion. A task that does not complete
 * arrives as an error text. That text is turned into an ordinary result carrying the error and is
 * resolved, so the page sees such failures inside the reply. In this file, a reply is rejected
 * only when the set_agent_enabled arguments cannot be read. That command's task changes the
 * roster, broadcasts a refresh, then rereads the roster before answering.
 */
#include "shell/commands.hpp"

#include <simdjson.h>

#include <array>
#include <functional>
#include <string>

#include "cli/roster.hpp"
#include "cli/single_flight.hpp"
#include "report/json_write.hpp"
#include "shell/tray_icon.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kSetAgentEnabled = "set_agent_enabled";

std::string missing(std::string_view name) {
  return std::string(kSetAgentEnabled) + ": missing argument " + std::string(name);
}

std::string ill_typed(std::string_view name, std::string_view type) {
  return std::string(kSetAgentEnabled) + ": argument " + std::string(name) + " must be " +
         std::string(type);
}

using Handler = void (*)(Tray&, const Invocation&, const Reply&);

// Shared by the local and federated agents commands. The task captures tray by reference, so the
// tray must outlive it. The reply is captured by value, so it survives after this handler returns.
void get_agents_of(Tray& tray, Scope scope, const Reply& reply) {
  run_blocking<AgentsResult>(
      tray.shell.pool(), [&tray, scope] { return read_and_apply(tray, scope); },
      [reply, scope](std::expected<AgentsResult, std::string> result) {
        // A failed task becomes a Red result with an error naming the scope, so the page gets a
        // report-shaped reply rather than a rejection.
        if (!result) result = agents_task_failed(scope, result.error());
        reply.resolve(write_agents_result(*result, JsonForm::Compact));
      });
}

// The common completion of both roster commands. task_failed chooses whether a task failure is
// worded as a read failure or a write failure.
void answer_roster(const Reply& reply, std::expected<RosterResult, std::string> result,
                   RosterResult (*task_failed)(std::string_view why)) {
  if (!result) result = task_failed(result.error());
  reply.resolve(write_roster_result(*result, JsonForm::Compact));
}

void get_agents(Tray& tray, const Invocation&, const Reply& reply) {
  get_agents_of(tray, Scope::Local, reply);
}

void get_agents_federated(Tray& tray, const Invocation&, const Reply& reply) {
  get_agents_of(tray, Scope::Federated, reply);
}

void get_roster(Tray& tray, const Invocation&, const Reply& reply) {
  run_blocking<RosterResult>(
      tray.shell.pool(), [] { return read_roster(); },
      [reply](std::expected<RosterResult, std::string> result) {
        answer_roster(reply, std::move(result), roster_read_task_failed);
      });
}

void set_agent_enabled(Tray& tray, const Invocation& call, const Reply& reply) {
  auto change = read_agent_change(call.args_json);
  if (!change) {
    reply.reject(change.error());  // no CLI run for a call the bridge cannot serve
    return;
  }
  // The parsed change is copied into the task, because the expected holding it ends when this
  // handler returns.
  run_blocking<RosterResult>(
      tray.shell.pool(),
      [&tray, change = *change] {
        // The id check comes first inside; the refresh sends its event before this reply.
        return change_agent_enabled_and_reread(change.agent_id, change.enabled,
                                               [&tray] { refresh_and_broadcast(tray); });
      },
      [reply](std::expected<RosterResult, std::string> result) {
        answer_roster(reply, std::move(result), roster_change_task_failed);
      });
}

void show_window(Tray& tray, const Invocation&, const Reply& reply) {
  show_main_window(tray);
  // The command has no result, so it resolves with the JSON literal null once the window has been
  // asked to show.
  reply.resolve("null");
}

struct WindowCommand {
  std::string_view name;
  Handler handler;
};

// Searched in order by dispatch_command, where the first equal name wins, so each name must appear
// once.
constexpr std::array<WindowCommand, 5> kCommands{{
    {"get_agents", get_agents},
    {"get_agents_federated", get_agents_federated},
    {"get_roster", get_roster},
    {"set_agent_enabled", set_agent_enabled},
    {"show_main_window", show_window},
}};

}  // namespace

// Returns true as soon as a handler takes the reply, even though the data handlers answer later
// from the pool's completion.
bool dispatch_command(Tray& tray, const Invocation& call, const Reply& reply) {
  for (const WindowCommand& command : kCommands) {
    if (command.name == call.command) {
      command.handler(tray, call, reply);
      return true;
    }
  }
  return false;
}

// The same ordered checks as the arguments reader. A non-object counts as a missing agentId, and
// the id is copied before the parser goes away.
std::expected<AgentChange, std::string> read_agent_change(std::string_view args_json) {
  simdjson::dom::parser parser;
  simdjson::dom::element args;
  if (parser.parse(simdjson::padded_string(args_json)).get(args) != simdjson::SUCCESS) {
    return std::unexpected(std::string(kSetAgentEnabled) + ": the arguments are not valid JSON");
  }
  simdjson::dom::object object;
  if (args.get(object) != simdjson::SUCCESS) return std::unexpected(missing("agentId"));

  simdjson::dom::element id_value;
  if (object["agentId"].get(id_value) != simdjson::SUCCESS) {
    return std::unexpected(missing("agentId"));
  }
  std::string_view id;
  if (id_value.get(id) != simdjson::SUCCESS) return std::unexpected(ill_typed("agentId", "a text"));

  simdjson::dom::element enabled_value;
  if (object["enabled"].get(enabled_value) != simdjson::SUCCESS) {
    return std::unexpected(missing("enabled"));
  }
  bool enabled = false;
  if (enabled_value.get(enabled) != simdjson::SUCCESS) {
    return std::unexpected(ill_typed("enabled", "a boolean"));
  }
  return AgentChange{std::string(id), enabled};
}

// The result has no report, Red health and an error naming the scope. Its command and CLI path
// fields stay empty.
AgentsResult agents_task_failed(Scope scope, std::string_view why) {
  AgentsResult result;
  result.health = Health::Red;
  result.error = read_task_failed_text(scope == Scope::Federated ? "federated" : "local", why);
  return result;
}

// The report stays empty while the error is set, which keeps RosterResult's rule that exactly one
// of the two is set.
RosterResult roster_read_task_failed(std::string_view why) {
  return RosterResult{.report = std::nullopt,
                      .error = "roster read task failed: " + std::string(why)};
}

// The "write" prefix tells a failed change apart from a failed read in the reply's error text.
RosterResult roster_change_task_failed(std::string_view why) {
  return RosterResult{.report = std::nullopt,
                      .error = "roster write task failed: " + std::string(why)};
}

}  // namespace quorvel
