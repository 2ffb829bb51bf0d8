/*
 * Tests to_valid_utf8, in both its borrowing and owning overloads, which replaces each maximal
 * invalid subpart of the input with one replacement character, and valid_utf8_prefix, which
 * returns the length of the longest valid leading run.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// Returns n copies of the replacement character's bytes. For n of 0 it returns an empty string.
std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

// A sequence that starts correctly but is cut short becomes a single replacement. A sequence whose
// lead byte, or first continuation byte, can never be valid (overlong, surrogate, above the top
// code point) becomes one replacement per byte.
TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "plain text", "plain text"},
      {"two to four bytes", "\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"},
      {"range ends", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a" + fffd(1) + "z"},
      {"two continuations", "\x80\xBF", fffd(2)},
      {"truncated two-byte at end", "a\xC3", "a" + fffd(1)},
      {"truncated three-byte at end", "a\xE2\x82", "a" + fffd(1)},
      {"truncated four-byte at end", "a\xF0\x9F\x98", "a" + fffd(1)},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       fffd(1) + "A"},
      {"truncated before another lead", "\xF0\x9F\xC3\xA9", fffd(1) + "\xC3\xA9"},
      {"overlong two-byte", "\xC0\x80", fffd(2)},
      {"overlong C1", "\xC1\xBF", fffd(2)},
      {"overlong three-byte", "\xE0\x80\x80", fffd(3)},
      {"overlong four-byte", "\xF0\x80\x80\x80", fffd(4)},
      {"surrogate", "\xED\xA0\x80", fffd(3)},
      {"low surrogate", "\xED\xBF\xBF", fffd(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
      {"lead F5", "\xF5\x80\x80\x80", fffd(4)},
      {"byte FF", "x\xFFy", "x" + fffd(1) + "y"},
      // The example the Unicode standard gives for this practice (U+FFFD substitution).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
      {"valid around invalid", "h\xC3\xA9llo\xFFw\xC3\xB6rld",
       "h\xC3\xA9llo" + fffd(1) + "w\xC3\xB6rld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.want);
    // The owning form must agree, whether it keeps the buffer (valid input) or replaces it.
    EXPECT_EQ(to_valid_utf8(std::string(c.bytes)), c.want);
  }
}

// The count is in bytes and stops before an incomplete or invalid sequence, so valid bytes after
// it never count.
TEST(ValidUtf8Prefix, StopsAtTheFirstInvalidByte) {
  EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
  EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9"), 4u);
  EXPECT_EQ(valid_utf8_prefix("ab\xC3"), 2u);
  EXPECT_EQ(valid_utf8_prefix("\xC3\xA9\xED\xA0\x80"), 2u);
  const std::string long_valid(1000, 'x');
  EXPECT_EQ(valid_utf8_prefix(long_valid + "\x80" + long_valid), 1000u);
}

}  // namespace
}  // namespace quorvel
