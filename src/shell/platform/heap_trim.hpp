// Gives the heap's free pages back to the system once the tray has been quiet for a while: glibc
// keeps what reads on the pool and watcher threads freed, and returns it only when
// trimmed (docs/benchmarks.md, "Soak").
#pragma once

namespace quorvel {

// Something was handed to the UI thread: trim once nothing more has come for 10 s. UI thread
// only; no timer runs while the tray is at rest.
void note_activity();

}  // namespace quorvel
