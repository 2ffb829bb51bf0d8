// The web engine's context for the app's windows.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvel {

// A context whose page processes give memory back under a limit of their own. Without one the
// engine keeps what each show of the window leaves behind until the whole machine runs short
// (docs/benchmarks.md, "Soak").
WebKitWebContext* new_web_context();

}  // namespace quorvel
