/*
 * Specifies the JSON readers for the agents report, the roster report and the tray config by the
 * records they must build and by exact error texts with one-based line and column. Most tests are
 * tables of ReadCase, each holding an input and either the record it must produce or the JsonError
 * it must fail with, and check_cases runs such a table against one reader. Further tests cover
 * field coverage and unescaping, keys in any order, and reading in place against reading a copy.
 * Others cover long texts and large objects, and a report's arena-held data across copies and
 * moves. The last agents-report test covers the per-thread reader workspace that
 * trim_reader_workspace gives back.
 */
#include "report/json_read.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "base/utf8.hpp"

// Designated initializers name only the fields a case sets; GCC 12 warns about the others.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel {

// gtest finds this PrintTo beside JsonError and uses it to print just the description when an
// error comparison fails.
void PrintTo(const JsonError& e, std::ostream* os) { *os << '"' << e.description << '"'; }

namespace {

JsonError at(std::string what, std::size_t line, std::size_t column) {
  what += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return JsonError{std::move(what), line, column};
}

// A report around one agent object given as text.
std::string with_agent(const std::string& agent) {
  // The prefix is 24 bytes, so the agent's brace falls at column 25. In {"id":"a","id":"b"} the
  // second key then starts at column 35, as the "repeated id" case expects.
  return R"({"schema":"s","agents":[)" + agent + "]}";
}

AgentsReport report_of(Agent agent) {
  // The expected form for inputs built by with_agent: schema "s" and no sources, which stay unset.
  return AgentsReport{.schema = "s", .agents = {std::move(agent)}};
}

template <typename Record>
struct ReadCase {
  const char* name;
  std::string input;
  // Holds the record that must be read or the exact error that must be returned, never both.
  std::variant<Record, JsonError> expected;
};

template <typename Record, typename Read>
void check_cases(const std::vector<ReadCase<Record>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(c.input);
    if (const auto* want = std::get_if<Record>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << got.error().description;
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), std::get<JsonError>(c.expected));
    }
  }
}

TEST(ReadAgentsReport, ReadingRules) {
  // i64_min must be accepted for the signed session count and u64_max for the unsigned live count.
  // One past either end is refused, with the number quoted in the message.
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  // Numbers too long to quote whole are cut. The "huge integer" case writes 1 followed by 400
  // zeros, and its error quotes only the first 40 digits, followed by "...".
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  // The report object counts as the first level, so 127 '[' inside it make 128 levels and pass.
  // The 128th '[' is level 129, reported at its own column: the first '[' follows the 18 bytes of
  // {"schema":"s","x":, giving 19 + 127 = 146.
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  // Lines and columns count from one, and a position points at the start of the offending token.
  // In "missing date", with_agent puts the agent's brace at column 25, and {"id":"a", fills
  // columns 25 to 34. "recent_activity" then ends at 51, the colon is 52 and '[' is 53, so the
  // activity object without a date opens at 54.
  const std::vector<ReadCase<AgentsReport>> cases = {
      // Missing required keys, at each depth; the position is the object's opening brace.
      {"missing schema", R"({"agents":[]})", at("missing field `schema`", 1, 1)},
      {"missing id", "{\n  \"schema\": \"s\",\n  \"agents\": [\n    {\"type\": \"cli\"}\n  ]\n}",
       at("missing field `id`", 4, 5)},
      {"missing date", with_agent(R"({"id":"a","recent_activity":[{"visibility":"team"}]})"),
       at("missing field `date`", 1, 54)},
      {"missing source name", R"({"schema":"s","sources":[{"kind":"peer"}]})",
       at("missing field `name`", 1, 26)},

      // Repeated keys, known and unknown, at each depth; the position is the second key.
      {"repeated schema", R"({"schema":"s","schema":"t"})", at("duplicate field `schema`", 1, 15)},
      {"repeated id", with_agent(R"({"id":"a","id":"b"})"), at("duplicate field `id`", 1, 35)},
      {"repeated key in live session",
       with_agent(R"({"id":"a","live_sessions":[{"title":"x","title":"y"}]})"),
       at("duplicate field `title`", 1, 65)},
      {"repeated unknown key", R"({"schema":"s","x":1,"x":2})", at("duplicate field `x`", 1, 21)},
      {"repeated key inside an unknown value", R"({"schema":"s","x":[{"k":1,"k":1}]})",
       at("duplicate field `k`", 1, 27)},
      {"repeated key spelled with an escape", with_agent(R"({"id":"a","i\u0064":"b"})"),
       at("duplicate field `id`", 1, 35)},

      // A default does not accept null; an optional value does.
      {"agents null", R"({"schema":"s","agents":null})",
       at("invalid type: null, expected an array", 1, 24)},
      {"generated_from null", R"({"schema":"s","generated_from":null})",
       at("invalid type: null, expected a string", 1, 32)},
      {"schema null", R"({"schema":null})", at("invalid type: null, expected a string", 1, 11)},
      {"recent_activity null", with_agent(R"({"id":"a","recent_activity":null})"),
       at("invalid type: null, expected an array", 1, 53)},
      {"key_actions null",
       with_agent(R"({"id":"a","recent_activity":[{"date":"d","key_actions":null}]})"),
       at("invalid type: null, expected an array", 1, 80)},
      {"reachable null", R"({"schema":"s","sources":[{"name":"n","reachable":null}]})",
       at("invalid type: null, expected a boolean", 1, 50)},
      {"agent_count null", R"({"schema":"s","sources":[{"name":"n","agent_count":null}]})",
       at("invalid type: null, expected a signed 64-bit integer", 1, 52)},
      {"optionals null",
       with_agent(R"({"id":"a","type":null,"capability_count":null,"live_count":null,)"
                  R"("live_sessions":[{"age_s":null,"title":null}]})"),
       report_of(Agent{.id = "a", .live_sessions = {LiveSession{}}})},
      {"machine and sources null", R"({"schema":"s","machine":null,"sources":null})",
       AgentsReport{.schema = "s"}},
      {"sources absent", R"({"schema":"s"})", AgentsReport{.schema = "s"}},
      {"sources empty", R"({"schema":"s","sources":[]})",
       AgentsReport{.schema = "s", .sources = List<Source>{}}},

      // Integers: JSON integers in the field's range only.
      {"fraction", with_agent(R"({"id":"a","session_count":1.0})"),
       at("invalid type: number `1.0`, expected a signed 64-bit integer or null", 1, 51)},
      {"exponent", with_agent(R"({"id":"a","session_count":1e2})"),
       at("invalid type: number `1e2`, expected a signed 64-bit integer or null", 1, 51)},
      {"negative in unsigned", with_agent(R"({"id":"a","live_count":-1})"),
       at("invalid value: integer `-1`, expected an unsigned 64-bit integer or null", 1, 48)},
      {"above i64", with_agent(R"({"id":"a","session_count":9223372036854775808})"),
       at("invalid value: integer `9223372036854775808`, expected a signed 64-bit integer or null",
          1, 51)},
      {"below i64", with_agent(R"({"id":"a","session_count":-9223372036854775809})"),
       at("invalid value: integer `-9223372036854775809`, expected a signed 64-bit integer or null",
          1, 51)},
      {"above u64", with_agent(R"({"id":"a","live_count":18446744073709551616})"),
       at("invalid value: integer `18446744073709551616`, expected an unsigned 64-bit integer or "
          "null",
          1, 48)},
      {"huge integer",
       R"({"schema":"s","sources":[{"name":"n","agent_count":1)" + std::string(400, '0') + "}]}",
       at("invalid value: integer `1" + std::string(39, '0') +
              "...`, expected a signed 64-bit integer",
          1, 52)},
      {"range ends accepted",
       with_agent(R"({"id":"a","session_count":-9223372036854775808,)"
                  R"("live_count":18446744073709551615,"live_process_count":0})"),
       report_of(Agent{
           .id = "a", .session_count = i64_min, .live_process_count = 0, .live_count = u64_max})},
      {"leading zero", with_agent(R"({"id":"a","session_count":01})"), at("invalid number", 1, 51)},
      // Where the parser switches between signed and unsigned storage, and zero with a sign.
      {"signed-unsigned seam",
       with_agent(R"({"id":"a","capability_count":9223372036854775807,)"
                  R"("live_count":9223372036854775808,"live_process_count":9223372036854775807})"),
       report_of(Agent{.id = "a",
                       .capability_count = i64_max,
                       .live_process_count = std::uint64_t{i64_max},
                       .live_count = std::uint64_t{i64_max} + 1})},
      {"negative zero", with_agent(R"({"id":"a","session_count":-0,"live_count":-0})"),
       report_of(Agent{.id = "a", .session_count = 0, .live_count = 0})},

      // The whole text is one value with only white space around it.
      {"trailing word", "{\"schema\":\"s\"}\ndone", at("trailing characters", 2, 1)},
      {"trailing brace", "{\"schema\":\"s\"}}", at("trailing characters", 1, 15)},
      {"second object", "{\"schema\":\"s\"} {}", at("trailing characters", 1, 16)},
      {"white space around", " \r\n\t{\"schema\":\"s\"}\r\n \n", AgentsReport{.schema = "s"}},
      {"leading log line", "starting up\n{\"schema\":\"s\"}", at("expected a value", 1, 1)},
      {"empty text", "", at("unexpected end of text, expected a value", 1, 1)},
      {"blank text", "  \n", at("unexpected end of text, expected a value", 2, 1)},
      {"unclosed object", "{\"schema\":\"s\",\n",
       at("unexpected end of text inside an object", 2, 1)},
      {"trailing comma", R"({"schema":"s",})", at("trailing comma", 1, 14)},
      {"missing colon", R"({"schema" "s"})", at("expected `:`", 1, 11)},
      {"missing comma", R"({"schema":"s" "machine":"m"})", at("expected `,` or `}`", 1, 15)},
      // A string followed by a colon where no key may stand.
      {"colon after a text value", R"({"schema":"s":"t"})", at("expected `,` or `}`", 1, 14)},
      {"colon inside an unknown array", R"({"schema":"s","x":["a":1]})",
       at("expected `,` or `]`", 1, 23)},

      // Unknown keys are skipped at every depth, whatever they hold, but still validated.
      {"known key spelled with an escape", with_agent(R"({"\u0069d":"a"})"),
       report_of(Agent{.id = "a"})},
      {"unknown keys everywhere",
       R"({"schema":"s","x":{"a":[1,-2.5e+3,1e400,true,false,null,"t\"\u00e9\n",{},[[]]]},)"
       R"("sources":[{"name":"n","up":{"b":{"c":[]}}}],)"
       R"("agents":[{"id":"a","colour":"#fff","recent_activity":[{"date":"d","extra":[{}]}],)"
       R"("live_sessions":[{"weird":123456789012345678901234567890}],)"
       R"("recent_threads":[{"nested":{"deep":[null]}}]}],"z":"\ud83d\ude00"})",
       AgentsReport{.schema = "s",
                    .agents = {Agent{.id = "a",
                                     .recent_activity = {RecentActivity{.date = "d"}},
                                     .live_sessions = {LiveSession{}},
                                     .recent_threads = {RecentThread{}}}},
                    .sources = List<Source>{Source{.name = "n"}}}},
      {"bad literal in unknown value", R"({"schema":"s","x":[tru]})", at("invalid literal", 1, 20)},
      {"bad number in unknown value", R"({"schema":"s","x":{"k":1.}})",
       at("invalid number", 1, 24)},
      {"bad escape in unknown value", R"({"schema":"s","x":"a\qb"})", at("invalid escape", 1, 21)},
      {"control character in string", "{\"schema\":\"a\tb\"}",
       at("control character in string", 1, 13)},
      {"lone surrogate", R"({"schema":"\ud800"})", at("lone surrogate in \\u escape", 1, 12)},
      {"bad \\u escape", R"({"schema":"\u12G4"})", at("invalid \\u escape", 1, 12)},
      {"key not a string", R"({"schema":"s",5:1})", at("expected a string key", 1, 15)},
      {"unterminated string", "{\"schema\":\"s}",
       at("unexpected end of text inside a string", 1, 14)},
      {"invalid UTF-8 in a string",
       "{\"schema\":\"a\xFF"
       "b\"}",
       at("invalid UTF-8 in string", 1, 13)},
      {"too deep", R"({"schema":"s","x":)" + std::string(100000, '[') + "}",
       at("nesting deeper than 128 levels", 1, 146)},
      {"128 levels, the most accepted",
       R"({"schema":"s","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       AgentsReport{.schema = "s"}},
      {"129 levels", R"({"schema":"s","x":)" + std::string(128, '[') + std::string(128, ']') + "}",
       at("nesting deeper than 128 levels", 1, 146)},

      // Wrong types.
      {"top level array", "[]", at("invalid type: array, expected an object", 1, 1)},
      {"top level null", "null", at("invalid type: null, expected an object", 1, 1)},
      {"schema number", R"({"schema":5})",
       at("invalid type: number `5`, expected a string", 1, 11)},
      {"agents object", R"({"schema":"s","agents":{}})",
       at("invalid type: object, expected an array", 1, 24)},
      {"agent string", R"({"schema":"s","agents":["a"]})",
       at("invalid type: string, expected an object", 1, 25)},
      {"id boolean", with_agent(R"({"id":true})"),
       at("invalid type: boolean `true`, expected a string", 1, 31)},
      {"count as text", with_agent(R"({"id":"a","capability_count":"3"})"),
       at("invalid type: string, expected a signed 64-bit integer or null", 1, 54)},
      {"reachable as text", R"({"schema":"s","sources":[{"name":"n","reachable":"yes"}]})",
       at("invalid type: string, expected a boolean", 1, 50)},
      {"machine as list", R"({"schema":"s","machine":[]})",
       at("invalid type: array, expected a string or null", 1, 25)},
      {"column counts bytes", "{\"schema\":\"\xC3\xA9\xE2\x98\x83\",\"machine\":1}",
       at("invalid type: number `1`, expected a string or null", 1, 29)},
  };
  // "column counts bytes" shows that columns count bytes: the schema text holds five bytes, so the
  // machine value 1 lands at column 29.
  check_cases(cases, read_agents_report);
}

TEST(ReadAgentsReport, KeepsEveryFieldAndUnescapesTexts) {
  // Every field the reader knows is set, so a field that is dropped or stored in the wrong place
  // shows up as a mismatch against want.
  const std::string text = R"({
  "schema": "quorvel.agents/v1", "generated_from": "/lib", "machine": "atlas",
  "agents": [{
    "id": "claude-code", "type": "cli", "instance": "atlas", "role_narrative": "Pair \"one\"\n\u00e9",
    "last_updated": "2024-05-01T10:00:00Z", "capability_count": 14, "session_count": -3,
    "freshest_session_date": "2024-05-01",
    "recent_activity": [{"date": "2024-05-01", "project_focus": ["tray"], "key_actions": ["a", "b"],
                         "visibility": "team"}],
    "parse_error": "bad \\ manifest", "source": "atlas", "source_kind": "local",
    "live_process_count": 2, "live_count": 1,
    "live_sessions": [{"instance": "i", "session_id": "s1", "title": "T", "host": "h",
                       "project": "p", "started_at": "2024-05-01T09:00:00Z", "age_s": 12}],
    "recent_threads": [{"instance": "i", "title": "thread \ud83d\ude00", "updated_at": "u"}]
  }],
  "sources": [{"name": "atlas", "kind": "local", "reachable": true, "agent_count": 1}]
})";
  const AgentsReport want{
      .schema = "quorvel.agents/v1",
      .generated_from = "/lib",
      .machine = "atlas",
      .agents = {Agent{
          .id = "claude-code",
          .type = "cli",
          .instance = "atlas",
          .role_narrative = "Pair \"one\"\n\xC3\xA9",
          .last_updated = "2024-05-01T10:00:00Z",
          .capability_count = 14,
          .session_count = -3,
          .freshest_session_date = "2024-05-01",
          .recent_activity = {RecentActivity{.date = "2024-05-01",
                                             .project_focus = {"tray"},
                                             .key_actions = {"a", "b"},
                                             .visibility = "team"}},
          .parse_error = "bad \\ manifest",
          .source = "atlas",
          .source_kind = "local",
          .live_process_count = 2,
          .live_count = 1,
          .live_sessions = {LiveSession{.instance = "i",
                                        .session_id = "s1",
                                        .title = "T",
                                        .host = "h",
                                        .project = "p",
                                        .started_at = "2024-05-01T09:00:00Z",
                                        .age_s = 12}},
          .recent_threads = {RecentThread{
              .instance = "i", .title = "thread \xF0\x9F\x98\x80", .updated_at = "u"}},
      }},
      .sources = List<Source>{Source{
          .name = "atlas", .kind = "local", .reachable = true, .agent_count = 1}},
  };
  const auto got = read_agents_report(text);
  ASSERT_TRUE(got.has_value()) << got.error().description;
  EXPECT_EQ(*got, want);
}

TEST(ReadAgentsReport, KeysInAnyOrder) {
  // Every key of an agent and of its lists, last first, with unknown keys between them.
  const std::string text = R"({"agents":[{"recent_threads":[{"updated_at":"u","x":1,"title":"t",)"
                           R"("instance":"i"}],"live_sessions":[{"age_s":5,"started_at":"s",)"
                           R"("project":"p","host":"h","title":"t","session_id":"s1",)"
                           R"("instance":"i"}],"live_count":2,"live_process_count":1,)"
                           R"("source_kind":"peer","y":[],"source":"b","parse_error":"e",)"
                           R"("recent_activity":[{"visibility":"team","key_actions":["k"],)"
                           R"("project_focus":["f"],"date":"d"}],"freshest_session_date":"f",)"
                           R"("session_count":4,"capability_count":3,"last_updated":"l",)"
                           R"("role_narrative":"r","instance":"i","type":"t","id":"a"}],)"
                           R"("machine":"m","z":{},"generated_from":"g","schema":"s"})";
  // No sources key is given, so want leaves sources unset, matching the "sources absent" case.
  const AgentsReport want{
      .schema = "s",
      .generated_from = "g",
      .machine = "m",
      .agents = {Agent{
          .id = "a",
          .type = "t",
          .instance = "i",
          .role_narrative = "r",
          .last_updated = "l",
          .capability_count = 3,
          .session_count = 4,
          .freshest_session_date = "f",
          .recent_activity = {RecentActivity{
              .date = "d", .project_focus = {"f"}, .key_actions = {"k"}, .visibility = "team"}},
          .parse_error = "e",
          .source = "b",
          .source_kind = "peer",
          .live_process_count = 1,
          .live_count = 2,
          .live_sessions = {LiveSession{.instance = "i",
                                        .session_id = "s1",
                                        .title = "t",
                                        .host = "h",
                                        .project = "p",
                                        .started_at = "s",
                                        .age_s = 5}},
          .recent_threads = {RecentThread{.instance = "i", .title = "t", .updated_at = "u"}},
      }},
  };
  const auto got = read_agents_report(text);
  ASSERT_TRUE(got.has_value()) << got.error().description;
  EXPECT_EQ(*got, want);
}

// The tray's path: the CLI's output handed over, repaired if need be, and read where it lies
// when the string has room for the parser's padding (and copied when it has not). Both must
// agree with reading a copy, errors and their positions included.
TEST(ReadAgentsReportInPlace, AgreesWithReadingACopy) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"report", R"({"schema":"s","agents":[{"id":"a","role_narrative":"a \"long\" text, )"
                 R"(with escapes"}],"sources":[{"name":"n","reachable":true}]})"},
      {"empty text", ""},
      {"type error", "{\n  \"schema\": 5}"},
      {"trailing text", "{\"schema\":\"s\"}\ndone"},
      {"syntax error", "{\"schema\":\"s\",\n  \"x\": [1,]}"},
      {"invalid UTF-8 in a text", "{\"schema\":\"a\xFF\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference reads a copy after the same to_valid_utf8 repair, so both paths start from the
    // same text.
    const auto want = read_agents_report(to_valid_utf8(c.text));
    // Reserving no extra room and then 4096 extra bytes tries each text both without and with
    // spare capacity beyond its end.
    for (const std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
      SCOPED_TRACE(room);
      std::string owned;
      owned.reserve(c.text.size() + room);
      owned = c.text;
      const auto got = read_agents_report_in_place(to_valid_utf8(std::move(owned)));
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(*got, *want);
      } else {
        // A failure must match in its text and position, not just in failing.
        EXPECT_EQ(got.error(), want.error());
      }
    }
  }
}

TEST(ReadAgentsReport, ReadsLongTextsAndManyKeys) {
  // Texts longer than any word-sized scan, and an unknown object with enough keys to leave the
  // small-object path of the repeated-key check, with its repeat at the very end.
  const std::string long_text(10000, 'x');
  // The schema is 10000 bytes, and x holds the 2000 keys k0 to k1999, each followed by a comma, so
  // the object is left open for one more key.
  std::string many = R"({"schema":")" + long_text + R"(","x":{)";
  for (int i = 0; i < 2000; ++i)
    many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Closing with the new key "end" keeps the object free of repeats, so this read must succeed.
  const std::string ok = many + R"("end":0}})";
  const auto got = read_agents_report(ok);
  ASSERT_TRUE(got.has_value()) << got.error().description;
  EXPECT_EQ(std::string_view(got->schema), long_text);

  // The repeated key is the last of 2001 and matches the last one before it. Only the start of the
  // message is checked, because the column depends on the text's length.
  const std::string repeated = many + R"("k1999":0}})";
  const auto bad = read_agents_report(repeated);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().description.starts_with("duplicate field `k1999` at line 1 column "))
      << bad.error().description;
}

// A read report's texts and lists live in its arena; copies, moves and assignments must never
// leave a report pointing into an arena that is gone (AddressSanitizer sees it when they do).
TEST(ReadAgentsReport, CopiesMovesAndAssignmentsOutliveTheReadReport) {
  const std::string text =
      R"({"schema":"a schema longer than any short text","agents":[{"id":"an id longer than )"
      R"(fifteen bytes","recent_activity":[{"date":"2024-05-01","key_actions":["a long )"
      R"(action text","another long action text"]}],"live_sessions":[{"title":"a long )"
      R"(session title"}]}],"sources":[{"name":"a source name that is long"}]})";
  // Each call reads a fresh report and moves it out, so every report below comes from its own read
  // apart from want.
  const auto read = [&] {
    auto report = read_agents_report(text);
    EXPECT_TRUE(report.has_value());
    return std::move(*report);
  };
  const AgentsReport want = read();

  std::optional<AgentsReport> source(read());
  // copied and moved are taken before source is destroyed. Any text still pointing into source's
  // arena would then be read after it is freed when compared.
  const AgentsReport copied = *source;
  AgentsReport moved = std::move(*source);
  source.reset();
  EXPECT_EQ(copied, want);
  EXPECT_EQ(moved, want);

  AgentsReport assigned = read();  // a read report, assigned over twice
  {
    AgentsReport other = read();
    // other gets a new id before the assignment, so assigned must hold its own copy that lasts
    // after other's scope ends.
    other.agents.front().id = "changed";
    assigned = other;
  }
  EXPECT_EQ(assigned.agents.front().id, "changed");
  // Assigns a temporary read over a report that already holds data.
  assigned = read();
  EXPECT_EQ(assigned, want);

  // A report inside AgentsResult must survive the result being copied and the original destroyed
  // in the same way.
  std::optional<AgentsResult> result(AgentsResult{.report = read()});
  const AgentsResult kept = *result;
  result.reset();
  EXPECT_EQ(kept.report, want);
}

// A large report of valid agents, about `bytes` long; `tail` goes after the last agent.
std::string large_report(std::size_t bytes, const std::string& tail = "") {
  std::string text = R"({"schema":"s","agents":[)";
  // Agents are added until the text reaches bytes, so the result overshoots by at most one agent.
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"agent-)" + std::to_string(i) +
            R"(","role_narrative":"a text long enough to need the heap \"quoted\"",)"
            R"("recent_activity":[{"date":"2024-05-01","key_actions":["one","two"]}]})";
  }
  // tail goes inside the agents list, so ",{}" adds an agent without an id. The read then fails
  // with a missing id only after most of the text was read.
  return text + tail + "]}";
}

// A thread keeps its reader's buffers between reads, and the trim after a read gives them back
// when they are sized for a large text, valid or not: the heap then holds no more than before.
TEST(ReadAgentsReport, TrimGivesLargeBuffersBack) {
  // Three times kKeptReaderCapacity makes the reader's buffers grow well past the size a trim
  // keeps.
  const std::string valid = large_report(3 * kKeptReaderCapacity);
  const std::string invalid = large_report(3 * kKeptReaderCapacity, ",{}");
  const std::string small = R"({"schema":"s","agents":[{"id":"a"}]})";
  // Counts both heap blocks and separately mapped large blocks, which mallinfo2 reports apart.
  const auto heap_in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  ASSERT_TRUE(read_agents_report(small).has_value());
  // The baseline comes after a small read and a trim, so it includes the small buffers a trim
  // keeps.
  trim_reader_workspace();
  EXPECT_GT(reader_workspace_capacity(), 0u) << "a small read's buffers stay";
  const std::size_t before = heap_in_use();

  const struct {
    const char* name;
    std::function<bool()> read;
  } cases[] = {
      {"valid, copied", [&] { return read_agents_report(valid).has_value(); }},
      {"valid, in place",
       [&] { return read_agents_report_in_place(std::string(valid)).has_value(); }},
      {"invalid, copied", [&] { return !read_agents_report(invalid).has_value(); }},
      {"invalid, in place",
       [&] { return !read_agents_report_in_place(std::string(invalid)).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.read());
    // A large read must grow the workspace past the kept size, and the trim then frees all of it,
    // down to 0.
    EXPECT_GT(reader_workspace_capacity(), kKeptReaderCapacity);
    trim_reader_workspace();
    EXPECT_EQ(reader_workspace_capacity(), 0u);
    // The margin of kKeptReaderCapacity allows for heap noise, yet a kept buffer three times that
    // size would still exceed it.
    EXPECT_LE(heap_in_use(), before + kKeptReaderCapacity);
  }
  // After a full trim a small read builds buffers again, and they stay within the kept size.
  ASSERT_TRUE(read_agents_report(small).has_value());
  EXPECT_GT(reader_workspace_capacity(), 0u);
  EXPECT_LE(reader_workspace_capacity(), kKeptReaderCapacity);
}

TEST(ReadRosterReport, DefaultsAndFailures) {
  const std::vector<ReadCase<RosterReport>> cases = {
      {"only schema", R"({"schema":"quorvel.roster/v1"})",
       RosterReport{.schema = "quorvel.roster/v1"}},
      {"defaults",
       R"({"schema":"r","agents":[{"id":"a"},{"id":"b","label":null,"detected":true,)"
       R"("enabled":false,"manifest":true,"colour":"red"},{"id":"c","label":"C"}]})",
       RosterReport{
           .schema = "r",
           .agents = {RosterAgent{.id = "a"},
                      RosterAgent{.id = "b", .detected = true, .enabled = false, .manifest = true},
                      RosterAgent{.id = "c", .label = "C"}}}},
      {"row without id", "{\"schema\":\"r\",\"agents\":[\n  {\"label\":\"A\"}]}",
       at("missing field `id`", 2, 3)},
      {"enabled null", R"({"schema":"r","agents":[{"id":"a","enabled":null}]})",
       at("invalid type: null, expected a boolean", 1, 45)},
      {"repeated enabled", R"({"schema":"r","agents":[{"id":"a","enabled":true,"enabled":false}]})",
       at("duplicate field `enabled`", 1, 50)},
      {"agents null", R"({"schema":"r","agents":null})",
       at("invalid type: null, expected an array", 1, 24)},
      {"trailing text", "{\"schema\":\"r\"}\nok\n", at("trailing characters", 2, 1)},
  };
  check_cases(cases, read_roster_report);
}

TEST(ReadTrayConfig, OneObjectWithAnOptionalPath) {
  // A null cli_path reads the same as an absent one, while a non-text value fails. In "path not
  // text", {"cli_path": takes 12 bytes, so the 5 is at column 13. Keys the config does not know
  // are skipped, whatever they hold.
  const std::vector<ReadCase<TrayConfig>> cases = {
      {"empty object", "{}", TrayConfig{}},
      {"path", R"({"cli_path":"/opt/q/bin/quorvel"})",
       TrayConfig{.cli_path = "/opt/q/bin/quorvel"}},
      {"path null", R"({"cli_path":null})", TrayConfig{}},
      {"other keys skipped", R"({"theme":{"dark":true},"cli_path":"/x","n":[1,2]})",
       TrayConfig{.cli_path = "/x"}},
      {"path not text", R"({"cli_path":5})",
       at("invalid type: number `5`, expected a string or null", 1, 13)},
      {"repeated path", R"({"cli_path":"/a","cli_path":"/b"})",
       at("duplicate field `cli_path`", 1, 18)},
      {"not an object", R"(["/x"])", at("invalid type: array, expected an object", 1, 1)},
      {"empty file", "", at("unexpected end of text, expected a value", 1, 1)},
      {"two objects", "{}\n{}", at("trailing characters", 2, 1)},
  };
  check_cases(cases, read_tray_config);
}

}  // namespace
}  // namespace quorvel
