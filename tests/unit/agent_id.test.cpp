/*
 * Checks the agent-id rule and the quoting used in its error text against one table. Each row
 * gives an id, whether is_valid_agent_id accepts it, and the exact quote_text result, so
 * acceptance and display are pinned together. A second test pins the prefix that
 * invalid_agent_id_text puts before the quoted form.
 */
#include "cli/agent_id.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/quoted_text.hpp"

namespace quorvel {
namespace {

// One row of the table; name labels a failing row through SCOPED_TRACE.
struct IdCase {
  const char* name;
  std::string id;
  bool accepted;
  std::string quoted;  // the quoted form, as the invalid-id text shows it
};

TEST(AgentId, AcceptsOnlyShortLowerCaseIdsAndQuotesWhatItRejects) {
  // 64 bytes is the longest id the table expects to pass and 65 the shortest rejected for length,
  // so the limit is pinned from both sides.
  const std::string max(64, 'a');
  const std::string too_long(65, 'a');
  const IdCase cases[] = {
      {"typical", "claude-code", true, "\"claude-code\""},
      {"mixed allowed characters", "a1_b-2", true, "\"a1_b-2\""},
      {"ends with a hyphen", "codex-", true, "\"codex-\""},
      {"starts with underscore", "_x", true, "\"_x\""},
      {"starts with a digit", "9", true, "\"9\""},
      {"64 bytes", max, true, '"' + max + '"'},
      {"empty", "", false, "\"\""},
      {"65 bytes", too_long, false, '"' + too_long + '"'},
      {"upper case", "Claude", false, "\"Claude\""},
      {"starts with a hyphen", "-codex", false, "\"-codex\""},
      {"blank", "a b", false, "\"a b\""},
      {"non-ASCII letter", "caf\xC3\xA9", false, "\"caf\xC3\xA9\""},
      {"double quote", "a\"b", false, "\"a\\\"b\""},
      {"backslash", "a\\b", false, "\"a\\\\b\""},
      {"NUL", std::string("a\0b", 3), false, "\"a\\0b\""},
      {"tab, line feed, carriage return", "a\tb\nc\rd", false, "\"a\\tb\\nc\\rd\""},
      {"other C0 control", "a\x1b", false, "\"a\\u{1b}\""},
      {"DEL", "a\x7f", false, "\"a\\u{7f}\""},
      {"C1 control", "a\xC2\x85", false, "\"a\\u{85}\""},
      {"zero-width space", "a\xE2\x80\x8B", false, "\"a\\u{200b}\""},
      {"right-to-left override", "a\xE2\x80\xAE", false, "\"a\\u{202e}\""},
      {"line separator", "a\xE2\x80\xA8", false, "\"a\\u{2028}\""},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a",
       false, "\"\\u{feff}a\""},
      {"noncharacter beyond the first plane", "\xF0\x9F\xBF\xBF", false, "\"\\u{1ffff}\""},
      {"emoji stands", "\xF0\x9F\x98\x80", false, "\"\xF0\x9F\x98\x80\""},
      {"invalid UTF-8 byte", "a\xFF", false, "\"a\xEF\xBF\xBD\""},
  };
  // Both checks run on every row, valid or not, so quoting is pinned even for accepted ids, which
  // come back unchanged inside quotes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_agent_id(c.id), c.accepted);
    EXPECT_EQ(quote_text(c.id), c.quoted);
  }
}

TEST(AgentId, InvalidIdTextPrefixesTheQuotedForm) {
  EXPECT_EQ(invalid_agent_id_text("a\"b"), "Invalid agent id: \"a\\\"b\"");
}

}  // namespace
}  // namespace quorvel
