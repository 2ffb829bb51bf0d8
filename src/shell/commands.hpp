// The window commands: dispatch by exact name on the UI thread; the data commands run their
// blocking work on the task pool and answer from the UI thread. Read and roster failures
// travel inside the reply; only bridge faults reject the call.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/scope.hpp"
#include "report/records.hpp"
#include "shell/platform/bridge_reply.hpp"
#include "shell/tray.hpp"

namespace quorvel {

// The arguments of set_agent_enabled as the page sends them (camel-case keys, extra keys ignored).
struct AgentChange {
  std::string agent_id;
  bool enabled = false;
  bool operator==(const AgentChange&) const = default;
};

// `{"agentId": text, "enabled": boolean}`; a missing or ill-typed argument is a text naming the
// argument and the command.
std::expected<AgentChange, std::string> read_agent_change(std::string_view args_json);

// Serves one invocation; false when the name is not a command (the bridge then rejects it).
bool dispatch_command(Tray& tray, const Invocation& call, const Reply& reply);

// The replies for a blocking task that did not complete, `why` being the task's failure.
AgentsResult agents_task_failed(Scope scope, std::string_view why);
RosterResult roster_read_task_failed(std::string_view why);
RosterResult roster_change_task_failed(std::string_view why);

}  // namespace quorvel
