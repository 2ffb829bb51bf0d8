// The live-session registry: one *.json file per live session in the presence folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin_json.hpp"

namespace standin {

struct PresenceSession {
  std::string agent;
  std::optional<std::string> instance;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::optional<std::string> host;
  std::optional<std::string> project;
  std::optional<std::string> started_at;
  std::int64_t age_s = 0;  // the file's "age_s" when it is an integer, else now minus its mtime
};

// Sessions in file-name order. Files that are not JSON objects with a text "agent" are skipped;
// a missing folder has no sessions.
std::vector<PresenceSession> read_presence(const std::string& folder, std::int64_t now);

// A LiveSession record with every key, in the report's order.
void append_session(std::string& out, const PresenceSession& session, const EmitOptions& options);

}  // namespace standin
