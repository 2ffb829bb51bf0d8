// A second launch, handled before the shell module (GTK, WebKit) is loaded: when a first
// instance runs, this launch is handed over to it the way GApplication's remote side does (the
// org.gtk.Application CommandLine call with the arguments and the working folder) or, without a
// session bus, through the lock-file guard.
#pragma once

#include <string>

namespace quorvel::guard {

inline constexpr int kNoFirstInstance = -1;

// kNoFirstInstance: none runs, start the tray. Otherwise the exit status of this launch: the
// first instance's answer, or 101 with the reason in `why` when it could not be reached.
int hand_over_to_first_instance(int argc, char** argv, std::string& why);

}  // namespace quorvel::guard
