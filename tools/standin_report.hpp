// The agents report: a template re-emitted with each local agent's live sessions taken from the
// presence registry. Agents whose source_kind is "peer" keep the template's values.
#pragma once

#include <string>
#include <vector>

#include "standin_json.hpp"
#include "standin_output.hpp"
#include "standin_presence.hpp"

namespace standin {

CommandOutput agents_report(const std::string& template_path,
                            const std::vector<PresenceSession>& sessions,
                            const EmitOptions& options);

}  // namespace standin
