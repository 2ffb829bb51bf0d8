// The operating system's words for an errno, one wording for every failure text.
#pragma once

#include <string>

namespace quorvel {

// "No such file or directory"; "Unknown error 99999" for a number the system does not know.
std::string os_error_description(int error);

// The description with its number, as the CLI's failure texts show it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace quorvel
