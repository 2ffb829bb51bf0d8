#pragma once

namespace quorvel {

// One local read printed as pretty JSON; ends the process with its exit code.
[[noreturn]] void selftest();

}  // namespace quorvel
