#pragma once

namespace quorvel {

// One local read printed as pretty JSON; returns the process exit code.
int selftest();

}  // namespace quorvel
