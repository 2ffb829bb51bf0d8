#include "base/quoted_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/utf8.hpp"

namespace quorvel {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Characters a reader cannot see or that reorder or break the surrounding text: C0 and C1
// controls, the format characters (Unicode category Cf: soft hyphen, zero-width characters,
// bidi marks, embeddings and isolates, byte order mark, tags ...), the line and paragraph
// separators, private-use characters and noncharacters. Letters, marks, symbols and spaces of
// every script stand as they are. Sorted, for the binary search.
constexpr std::array kNotPrintable = {
    CodeRange{0x0000, 0x001F},   CodeRange{0x007F, 0x009F},   CodeRange{0x00AD, 0x00AD},
    CodeRange{0x0600, 0x0605},   CodeRange{0x061C, 0x061C},   CodeRange{0x06DD, 0x06DD},
    CodeRange{0x070F, 0x070F},   CodeRange{0x0890, 0x0891},   CodeRange{0x08E2, 0x08E2},
    CodeRange{0x180E, 0x180E},   CodeRange{0x200B, 0x200F},   CodeRange{0x2028, 0x202E},
    CodeRange{0x2060, 0x2064},   CodeRange{0x2066, 0x206F},   CodeRange{0xE000, 0xF8FF},
    CodeRange{0xFDD0, 0xFDEF},   CodeRange{0xFEFF, 0xFEFF},   CodeRange{0xFFF9, 0xFFFB},
    CodeRange{0xFFFE, 0xFFFF},   CodeRange{0x110BD, 0x110BD}, CodeRange{0x110CD, 0x110CD},
    CodeRange{0x13430, 0x1343F}, CodeRange{0x1BCA0, 0x1BCA3}, CodeRange{0x1D173, 0x1D17A},
    CodeRange{0xE0001, 0xE0001}, CodeRange{0xE0020, 0xE007F}, CodeRange{0xF0000, 0x10FFFF},
};

bool is_printable(char32_t c) {
  // Every plane ends in two noncharacters.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  auto it = std::upper_bound(kNotPrintable.begin(), kNotPrintable.end(), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it == kNotPrintable.begin() || c > std::prev(it)->last;
}

// `text` is valid UTF-8; returns the code point at `pos` and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (pos + length > text.size()) {  // cannot happen after to_valid_utf8; never read past the end
    ++pos;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  constexpr char32_t kLead[] = {0, 0xC0, 0xE0, 0xF0};
  const int tail = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  out += static_cast<char>(kLead[tail] | (c >> (6 * tail)));
  for (int i = tail - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

void append_quoted(std::string& out, char32_t c) {
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (is_printable(c)) {
    append_utf8(out, c);
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
    out += hex;
  }
}

}  // namespace

std::string quote_text(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < valid.size();) append_quoted(out, next_code_point(valid, pos));
  out += '"';
  return out;
}

}  // namespace quorvel
