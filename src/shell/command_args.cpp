/*
 * Parses the JSON arguments of set_agent_enabled into an AgentChange, or into a text naming the
 * command and the first argument that failed. The checks run in a fixed order and stop at the
 * first failure: the text must be JSON, then an object, then agentId must be present and a string,
 * then enabled must be present and a boolean.
 */
#include "shell/command_args.hpp"

#include <simdjson.h>

namespace quorvel {
namespace {

constexpr std::string_view kCommand = "set_agent_enabled";

std::string missing(std::string_view name) {
  return std::string(kCommand) + ": missing argument " + std::string(name);
}

std::string ill_typed(std::string_view name, std::string_view type) {
  return std::string(kCommand) + ": argument " + std::string(name) + " must be " +
         std::string(type);
}

}  // namespace

std::expected<AgentChange, std::string> read_agent_change(std::string_view args_json) {
  simdjson::dom::parser parser;
  simdjson::dom::element args;
  if (parser.parse(simdjson::padded_string(args_json)).get(args) != simdjson::SUCCESS) {
    return std::unexpected(std::string(kCommand) + ": the arguments are not valid JSON");
  }
  simdjson::dom::object object;
  // A value that is not an object, such as an array or a bare number, has no keys to look up, so
  // it is reported as a missing agentId.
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
  // The id is copied out because the string_view points into the parser's buffer, which ends when
  // this function returns.
  return AgentChange{std::string(id), enabled};
}

}  // namespace quorvel
