#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The same; valid bytes come back as the very string given, neither copied nor reallocated.
std::string to_valid_utf8(std::string&& bytes);

// Length of the longest prefix of `bytes` that is valid UTF-8 (all of it when valid).
std::size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace quorvel
