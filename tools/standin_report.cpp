/*
 * Builds the agents report by copying a template object key by key and, inside its "agents" array,
 * giving each local agent live_count and live_sessions computed from the presence sessions whose
 * agent equals that agent's "id". Peer agents, non-object entries and a non-array "agents" value
 * are copied as they are. agents_report parses the template and walks its top level, handing the
 * agents member to append_agents, which calls append_agent for each object; other values go
 * through append_value, so placeholders and spoiling apply everywhere.
 */
#include "standin_report.hpp"

#include <algorithm>
#include <utility>

namespace standin {
namespace {

bool is_peer(simdjson::dom::object agent) {
  std::string_view kind;
  return agent["source_kind"].get_string().get(kind) == simdjson::SUCCESS && kind == "peer";
}

void append_live(std::string& out, std::string_view key, std::string_view id,
                 const std::vector<PresenceSession>& sessions, const EmitOptions& options) {
  if (key == "live_count") {
    // Counts sessions whose agent field equals id; three matching sessions give 3.
    out += std::to_string(std::ranges::count(sessions, id, &PresenceSession::agent));
    return;
  }
  out += '[';
  bool first = true;
  for (const PresenceSession& session : sessions) {
    // Sessions of other agents are skipped, and the matching ones keep their file-name order.
    if (session.agent != id) continue;
    if (!first) out += ',';
    first = false;
    append_session(out, session, options);
  }
  out += ']';
}

// Template keys stay in place; live keys the template lacks are added at the end.
void append_agent(std::string& out, simdjson::dom::object agent,
                  const std::vector<PresenceSession>& sessions, const EmitOptions& options) {
  const bool local = !is_peer(agent);
  std::string_view id;
  // An agent without a string id gets an empty id, which matches only sessions whose agent is the
  // empty string.
  if (agent["id"].get_string().get(id) != simdjson::SUCCESS) id = {};
  bool has_count = false;
  bool has_sessions = false;
  bool first = true;
  out += '{';
  for (auto member : agent) {
    append_key(out, member.key, first);
    const bool live_key = member.key == "live_count" || member.key == "live_sessions";
    // For a local agent the template's value for a live key is dropped and the live value written
    // in its place.
    if (local && live_key) {
      append_live(out, member.key, id, sessions, options);
      if (member.key == "live_count") {
        has_count = true;
      } else {
        has_sessions = true;
      }
    } else {
      append_value(out, member.value, options, member.key);
    }
  }
  // A local agent whose template lacks these keys gets them appended, count before sessions; peers
  // never get them.
  for (auto [key, present] :
       {std::pair{"live_count", has_count}, {"live_sessions", has_sessions}}) {
    if (!local || present) continue;
    append_key(out, key, first);
    append_live(out, key, id, sessions, options);
  }
  out += '}';
}

void append_agents(std::string& out, simdjson::dom::element agents,
                   const std::vector<PresenceSession>& sessions, const EmitOptions& options) {
  simdjson::dom::array list;
  if (agents.get_array().get(list) != simdjson::SUCCESS) {
    append_value(out, agents, options, "agents");
    return;
  }
  out += '[';
  bool first = true;
  for (simdjson::dom::element item : list) {
    if (!first) out += ',';
    first = false;
    simdjson::dom::object agent;
    if (item.get_object().get(agent) == simdjson::SUCCESS) {
      append_agent(out, agent, sessions, options);
    } else {
      append_value(out, item, options, "agents");
    }
  }
  out += ']';
}

}  // namespace

CommandOutput agents_report(const std::string& template_path,
                            const std::vector<PresenceSession>& sessions,
                            const EmitOptions& options) {
  simdjson::dom::parser parser;
  simdjson::dom::object report;
  // A failed load or a top level that is not an object gives status 1, the simdjson message on
  // stderr and nothing on stdout.
  if (auto error = parser.load(template_path).get_object().get(report)) {
    return {.out = "",
            .err = "quorvel: cannot read " + template_path + ": " + simdjson::error_message(error) +
                   "\n",
            .status = 1};
  }
  CommandOutput result;
  std::string& out = result.out;
  bool first = true;
  out += '{';
  for (auto member : report) {
    append_key(out, member.key, first);
    if (member.key == "agents") {
      append_agents(out, member.value, sessions, options);
    } else {
      append_value(out, member.value, options, member.key);
    }
  }
  // Only the whole report ends with a newline; nested values are written without one.
  out += "}\n";
  return result;
}

}  // namespace standin
