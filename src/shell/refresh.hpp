// Every agents read of the tray application ends here. Both calls block for a CLI run: call
// them on worker threads only, never on the UI thread.
#pragma once

#include "cli/scope.hpp"
#include "report/records.hpp"
#include "shell/tray_app.hpp"

namespace quorvel {

// The single-flight read of the scope; a local result is then shown in the tray (when the
// setup step has stored the tray). Returns the result unchanged; never fails.
AgentsResult read_and_apply(TrayApp& app, Scope scope);

// A local read_and_apply, then "agents-refreshed" with its result to every page and listener.
void refresh_and_broadcast(TrayApp& app);

}  // namespace quorvel
