// A text between double quotes in a form a person can read back exactly: for agent ids and file
// paths in failure texts, so that every character that was rejected or looked for shows.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// '"' and '\' get a backslash; NUL, tab, line feed and carriage return read \0 \t \n \r; other
// non-printable characters read \u{hex}. Invalid UTF-8 bytes are first replaced by U+FFFD,
// which stands as it is.
std::string quote_text(std::string_view text);

}  // namespace quorvel
