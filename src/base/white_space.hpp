// One rule for white space wherever the CLI bridge trims or calls a text blank: Unicode's
// White_Space property, so that a CLI that pads its messages with no-break or ideographic spaces
// is treated the same whether the text is trimmed or tested for blankness.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Empty or white space only. `text` must be valid UTF-8.
bool is_blank(std::string_view text);

// `text` without white space at either end. `text` must be valid UTF-8.
std::string trim_white_space(std::string_view text);

}  // namespace quorvel
