// Arguments of the window commands as the page sends them (camel-case keys, extra keys
// ignored). A missing or ill-typed argument is a text naming the argument and the command.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvel {

struct AgentChange {
  std::string agent_id;
  bool enabled = false;
  bool operator==(const AgentChange&) const = default;
};

// `{"agentId": text, "enabled": boolean}` of set_agent_enabled.
std::expected<AgentChange, std::string> read_agent_change(std::string_view args_json);

}  // namespace quorvel
