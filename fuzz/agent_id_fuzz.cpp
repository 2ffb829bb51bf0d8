// The agent id check against a plain restatement of its rule, and the quoted form: printable,
// and unquoting it gives back the id (invalid UTF-8 replaced).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/quoted_text.hpp"
#include "base/utf8.hpp"
#include "cli/agent_id.hpp"

namespace {

// Aborts with the message on stderr, so the fuzzer records the input as a crash.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// The rule restated on its own: 1 to 64 bytes of lowercase ASCII letters, digits, underscore or
// hyphen, not starting with a hyphen. Each byte is checked alone, so any non-ASCII byte fails. For
// example, "a-1" passes; "-a", "A" and an empty id fail.
bool valid_by_rule(std::string_view id) {
  if (id.empty() || id.size() > 64 || id[0] == '-') return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Encodes one code point in 1 to 4 bytes, chosen by its range. For example, U+00E9 is below 0x800,
// so it gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text between the quotes with its escapes undone.
std::string unquote(std::string_view quoted) {
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "not in quotes");
  std::string out;
  // Starts after the opening quote and stops before the closing one.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    check(c != '"', "an unescaped quote");
    // A byte below 0x20 or DEL inside the quotes fails, so the quoted form must escape every
    // control character.
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a raw control character");
    if (c != '\\') {
      out += c;
      continue;
    }
    // Needs a character after the backslash that is not the closing quote. This also keeps
    // quoted[i + 1] below in range.
    check(i + 2 < quoted.size(), "an escape cut short");
    const char e = quoted[++i];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == '0') {
      out += '\0';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else {
      check(e == 'u' && quoted[i + 1] == '{', "an unknown escape");
      const std::size_t end = quoted.find('}', i);
      // The brace must come before the closing quote, not be it.
      check(end != std::string_view::npos && end + 1 < quoted.size(), "an unclosed \\u{");
      const std::string hex(quoted.substr(i + 2, end - i - 2));
      check(!hex.empty() && hex.size() <= 6 &&
                hex.find_first_not_of("0123456789abcdef") == std::string::npos,
            "a malformed \\u{}");
      append_utf8(out, static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
      // Resumes after the brace once the loop's ++i runs.
      i = end;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  // Runs on every input, invalid UTF-8 included.
  check(is_valid_agent_id(id) == valid_by_rule(id), "the check disagrees with the rule");
  const std::string quoted = quote_text(id);
  check(valid_utf8_prefix(quoted) == quoted.size(), "the quoted form is not UTF-8");
  // Compared with the replaced form, not the raw bytes, because invalid sequences are expected to
  // come back replaced.
  check(unquote(quoted) == to_valid_utf8(id), "unquoting does not give the id back");
  check(invalid_agent_id_text(id) == "Invalid agent id: " + quoted, "the failure text");
  return 0;
}
