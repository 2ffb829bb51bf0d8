#include "shell/commands.hpp"

#include <array>
#include <functional>
#include <string>

#include "cli/roster.hpp"
#include "cli/single_flight.hpp"
#include "report/json_write.hpp"
#include "shell/command_args.hpp"
#include "shell/main_window.hpp"
#include "shell/refresh.hpp"

namespace quorvel {
namespace {

using Handler = void (*)(TrayApp&, const Invocation&, const Reply&);

void get_agents_of(TrayApp& app, Scope scope, const Reply& reply) {
  run_blocking<AgentsResult>(
      app.shell.pool(), [&app, scope] { return read_and_apply(app, scope); },
      [reply, scope](std::expected<AgentsResult, std::string> result) {
        if (!result) result = agents_task_failed(scope, result.error());
        reply.resolve(write_agents_result(*result, JsonForm::Compact));
      });
}

void answer_roster(const Reply& reply, std::expected<RosterResult, std::string> result,
                   RosterResult (*task_failed)(std::string_view why)) {
  if (!result) result = task_failed(result.error());
  reply.resolve(write_roster_result(*result, JsonForm::Compact));
}

void get_agents(TrayApp& app, const Invocation&, const Reply& reply) {
  get_agents_of(app, Scope::Local, reply);
}

void get_agents_federated(TrayApp& app, const Invocation&, const Reply& reply) {
  get_agents_of(app, Scope::Federated, reply);
}

void get_roster(TrayApp& app, const Invocation&, const Reply& reply) {
  run_blocking<RosterResult>(
      app.shell.pool(), [] { return read_roster(); },
      [reply](std::expected<RosterResult, std::string> result) {
        answer_roster(reply, std::move(result), roster_read_task_failed);
      });
}

void set_agent_enabled(TrayApp& app, const Invocation& call, const Reply& reply) {
  auto change = read_agent_change(call.args_json);
  if (!change) {
    reply.reject(change.error());  // no CLI run for a call the bridge cannot serve
    return;
  }
  run_blocking<RosterResult>(
      app.shell.pool(),
      [&app, change = *change] {
        // The id check comes first inside; the refresh sends its event before this reply.
        return change_agent_enabled_and_reread(change.agent_id, change.enabled,
                                               [&app] { refresh_and_broadcast(app); });
      },
      [reply](std::expected<RosterResult, std::string> result) {
        answer_roster(reply, std::move(result), roster_change_task_failed);
      });
}

void show_window(TrayApp& app, const Invocation&, const Reply& reply) {
  show_main_window(app);
  reply.resolve("null");
}

struct WindowCommand {
  std::string_view name;
  Handler handler;
};

constexpr std::array<WindowCommand, 5> kCommands{{
    {"get_agents", get_agents},
    {"get_agents_federated", get_agents_federated},
    {"get_roster", get_roster},
    {"set_agent_enabled", set_agent_enabled},
    {"show_main_window", show_window},
}};

}  // namespace

bool dispatch_command(TrayApp& app, const Invocation& call, const Reply& reply) {
  for (const WindowCommand& command : kCommands) {
    if (command.name == call.command) {
      command.handler(app, call, reply);
      return true;
    }
  }
  return false;
}

AgentsResult agents_task_failed(Scope scope, std::string_view why) {
  AgentsResult result;
  result.health = Health::Red;
  result.error = read_task_failed_text(scope == Scope::Federated ? "federated" : "local", why);
  return result;
}

RosterResult roster_read_task_failed(std::string_view why) {
  return RosterResult{.report = std::nullopt,
                      .error = "roster read task failed: " + std::string(why)};
}

RosterResult roster_change_task_failed(std::string_view why) {
  return RosterResult{.report = std::nullopt,
                      .error = "roster write task failed: " + std::string(why)};
}

}  // namespace quorvel
