// Relative dates in the data templates, so the demo never goes stale: a text that is exactly
// "@today", "@today-N" or "@today+N" becomes that UTC date ("2025-03-14"); "@now" or "@now-N<unit>"
// (unit s, m, h or d) becomes that UTC date and time ("2025-03-14T09:26:53Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Nothing when the text is not a well-formed placeholder; it is then left as it is.
std::optional<std::string> expand_placeholder(std::string_view text, std::int64_t now);

}  // namespace standin
