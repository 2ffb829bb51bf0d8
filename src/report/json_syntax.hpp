// Locates the first syntax error of a JSON text. The fast reader only learns that a text is
// malformed; this slower pass, run on that path alone, says what is wrong and where.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::json {

struct SyntaxError {
  std::size_t offset = 0;  // byte offset into the text
  std::string message;     // e.g. "expected `,` or `]`"
};

// The first syntax error of `text` read as one JSON value with only white space around it;
// nothing when the text is well-formed JSON (lone surrogate escapes count as errors).
std::optional<SyntaxError> find_syntax_error(std::string_view text);

}  // namespace quorvel::json
