/*
 * Tests and trims Unicode White_Space in valid UTF-8. is_blank decodes forward one code point at a
 * time. trim_white_space scans forward from the start, then backward from the end: previous_start
 * steps back over continuation bytes, and the same forward decoder reads each code point it finds.
 */
#include "base/white_space.hpp"

#include <cstddef>

namespace quorvel {

namespace {

// Decodes the valid UTF-8 sequence at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  // The bound on i keeps a truncated final sequence from reading past the end.
  for (int k = 0; k < extra && i < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return cp;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

std::string trim_white_space(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    std::size_t next = first;
    if (!is_white_space(next_code_point(text, next))) break;
    first = next;
  }
  std::size_t last = text.size();
  // Stopping at first keeps the two scans from crossing, so an all-white text ends with first ==
  // last and yields an empty string.
  while (last > first) {
    const std::size_t start = previous_start(text, last);
    std::size_t probe = start;
    if (!is_white_space(next_code_point(text, probe))) break;
    last = start;
  }
  return std::string(text.substr(first, last - first));
}

}  // namespace quorvel
