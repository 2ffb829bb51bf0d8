// The federation roster: listed from the state file when one exists, else from the template;
// a change rewrites the state file atomically (temporary file, then rename) under a lock.
#pragma once

#include <string>
#include <string_view>

#include "standin_json.hpp"
#include "standin_output.hpp"

namespace standin {

struct RosterFiles {
  std::string state;          // empty when there is no Quorvel home
  std::string template_path;  // roster.json of the data folder
};

CommandOutput roster_list(const RosterFiles& files, const EmitOptions& options);

// Unknown id: status 1 and "no such agent: ID" on stderr; the state file is left alone.
CommandOutput roster_set_enabled(const RosterFiles& files, std::string_view id, bool enabled,
                                 std::int64_t now);

}  // namespace standin
