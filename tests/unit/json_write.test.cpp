/*
 * Checks the JSON writer for agents and roster results: exact compact and pretty texts, string
 * escaping, integer limits, null and empty-list rules, a round trip through `read_agents_report`,
 * and that the callback form of `write_agents_result` yields the same bytes as the string form.
 * Most agents cases start from `small_result`, which reads the small report fixture and wraps it
 * in a yellow result. The other cases use designated initializers, so every field they leave out
 * keeps its default and is written from that default. Exact expected strings pin both key order
 * and layout, so any change to field order or indentation must be mirrored here.
 */
#include "report/json_write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "report/json_read.hpp"

// Designated initializers name only the fields a case sets; GCC 12 warns about the others.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel {
namespace {

// Reads in binary so the bytes match the file exactly. A missing file gives an empty string rather
// than an error here, and that then shows up as a failed read or a mismatch in the test that uses
// it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/json/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The small CLI capture, read and wrapped as a successful read would wrap it.
AgentsResult small_result() {
  // On a failed read the expectation is recorded but the function still returns, using an empty
  // `AgentsReport`, so dependent tests fail on comparison instead of dereferencing an error.
  auto report = read_agents_report(fixture("small_report.json"));
  EXPECT_TRUE(report.has_value()) << report.error().description;
  return AgentsResult{.health = Health::Yellow,
                      .report = report.value_or(AgentsReport{}),
                      .error = std::nullopt,
                      .command = "/usr/bin/quorvel agents --json",
                      .cli_path = "/usr/bin/quorvel",
                      .cli_resolved_via = "PATH"};
}

// The fixture's narrative shows the escaping split: the quotes and newline become escapes, and the
// tab in the thread title becomes `\t`, while the UTF-8 em dash, ï and check mark are copied byte
// for byte. An agent with nothing set still gets every key, as null or [].
TEST(WriteAgentsResult, CompactFormIsExact) {
  // Every key in declared order, null and [] for what is not given, the unknown `colour` gone.
  const std::string want =
      R"({"health":"yellow","report":{"schema":"quorvel.agents/v1",)"
      R"("generated_from":"/home/sam/.quorvel/agent-library","machine":null,"agents":[)"
      R"({"id":"claude-code","type":"cli","instance":null,)"
      "\"role_narrative\":\"Pairs on \\\"refactors\\\"\\nand tests \xE2\x80\x94 na\xC3\xAFve "
      "\xE2\x9C\x93\","
      R"("last_updated":null,"capability_count":14,"session_count":null,)"
      R"("freshest_session_date":"2024-05-01","recent_activity":[{"date":"2024-05-01",)"
      R"("project_focus":["tray"],"key_actions":[],"visibility":"team"}],"parse_error":null,)"
      R"("source":null,"source_kind":null,"live_process_count":null,"live_count":1,)"
      R"("live_sessions":[],"recent_threads":[{"instance":null,"title":"Tab\there",)"
      R"("updated_at":null}]},{"id":"codex","type":null,"instance":null,"role_narrative":null,)"
      R"("last_updated":null,"capability_count":null,"session_count":null,)"
      R"("freshest_session_date":null,"recent_activity":[],)"
      R"("parse_error":"manifest.json: expected value at line 1 column 1","source":null,)"
      R"("source_kind":null,"live_process_count":null,"live_count":null,"live_sessions":[],)"
      R"("recent_threads":[]}],"sources":null},"error":null,)"
      R"("command":"/usr/bin/quorvel agents --json","cli_path":"/usr/bin/quorvel",)"
      R"("cli_resolved_via":"PATH"})";
  EXPECT_EQ(write_agents_result(small_result(), JsonForm::Compact), want);
}

TEST(WriteAgentsResult, PrettyFormIsExact) {
  std::string want = fixture("small_result.pretty.json");
  // Guards the `pop_back` below, which would otherwise trim a character from a fixture that does
  // not end the expected way.
  ASSERT_TRUE(want.ends_with("}\n"));
  want.pop_back();  // the file ends with a line feed; the written form does not
  EXPECT_EQ(write_agents_result(small_result(), JsonForm::Pretty), want);
}

// Only health and error are set, so report is absent and written as null, while the three string
// fields are empty and written as "" rather than null. The pretty form uses two-space indent and
// ": " after each key.
TEST(WriteAgentsResult, FailedReadInBothForms) {
  const AgentsResult failed{.health = Health::Red, .error = "No CLI.\n\nTechnical details: x"};
  EXPECT_EQ(write_agents_result(failed, JsonForm::Compact),
            R"({"health":"red","report":null,"error":"No CLI.\n\nTechnical details: x",)"
            R"("command":"","cli_path":"","cli_resolved_via":""})");
  EXPECT_EQ(write_agents_result(failed, JsonForm::Pretty),
            "{\n"
            "  \"health\": \"red\",\n"
            "  \"report\": null,\n"
            "  \"error\": \"No CLI.\\n\\nTechnical details: x\",\n"
            "  \"command\": \"\",\n"
            "  \"cli_path\": \"\",\n"
            "  \"cli_resolved_via\": \"\"\n"
            "}");
}

// Health is checked as the first key by prefix alone. The integer part pins exact decimal output
// at the int64 minimum and maximum and the uint64 maximum, and shows that a count set to 0 is
// written as 0, distinct from an unset count written as null.
TEST(WriteAgentsResult, HealthNamesIntegerLimitsAndSources) {
  const struct {
    Health health;
    const char* json;
  } healths[] = {{Health::Grey, "grey"},
                 {Health::Green, "green"},
                 {Health::Yellow, "yellow"},
                 {Health::Red, "red"}};
  for (const auto& h : healths) {
    const std::string out =
        write_agents_result(AgentsResult{.health = h.health}, JsonForm::Compact);
    EXPECT_TRUE(out.starts_with(std::string(R"({"health":")") + h.json + "\",")) << out;
  }

  AgentsReport report{.schema = "s", .sources = List<Source>{Source{.name = "n"}}};
  Agent agent{.id = "a"};
  agent.session_count = std::numeric_limits<std::int64_t>::min();
  agent.capability_count = std::numeric_limits<std::int64_t>::max();
  agent.live_count = std::numeric_limits<std::uint64_t>::max();
  agent.live_process_count = 0;
  report.agents.push_back(agent);
  const std::string out = write_agents_result(
      AgentsResult{.health = Health::Green, .report = report}, JsonForm::Compact);
  EXPECT_NE(out.find(R"("capability_count":9223372036854775807,)"
                     R"("session_count":-9223372036854775808,)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("live_process_count":0,"live_count":18446744073709551615,)"),
            std::string::npos)
      << out;
  // A `Source` with only a name writes its other fields from their defaults: empty kind, false, 0.
  EXPECT_NE(out.find(R"("sources":[{"name":"n","kind":"","reachable":false,"agent_count":0}])"),
            std::string::npos)
      << out;
}

// An explicit null and a missing `sources` key both read back to a report that writes null, while
// the empty agent list still writes [].
TEST(WriteAgentsResult, SourcesNullOrAbsentBothWriteNull) {
  for (const char* input : {R"({"schema":"s","sources":null})", R"({"schema":"s"})"}) {
    SCOPED_TRACE(input);
    auto report = read_agents_report(input);
    ASSERT_TRUE(report.has_value());
    const std::string out = write_agents_result(
        AgentsResult{.health = Health::Grey, .report = *report}, JsonForm::Compact);
    EXPECT_NE(out.find(R"("agents":[],"sources":null})"), std::string::npos) << out;
  }
}

// The written roster shows the defaults: an unset label writes null, `enabled` defaults to true,
// and `detected` and `manifest` to false.
TEST(WriteRosterResult, BothFormsAreExact) {
  const RosterResult roster{
      .report =
          RosterReport{.schema = "quorvel.roster/v1",
                       .agents = {RosterAgent{.id = "codex", .label = "Codex", .detected = true},
                                  RosterAgent{.id = "x", .enabled = false, .manifest = true}}}};
  EXPECT_EQ(write_roster_result(roster, JsonForm::Compact),
            R"({"report":{"schema":"quorvel.roster/v1","agents":[)"
            R"({"id":"codex","label":"Codex","detected":true,"enabled":true,"manifest":false},)"
            R"({"id":"x","label":null,"detected":false,"enabled":false,"manifest":true}]},)"
            R"("error":null})");
  EXPECT_EQ(write_roster_result(roster, JsonForm::Pretty),
            "{\n"
            "  \"report\": {\n"
            "    \"schema\": \"quorvel.roster/v1\",\n"
            "    \"agents\": [\n"
            "      {\n"
            "        \"id\": \"codex\",\n"
            "        \"label\": \"Codex\",\n"
            "        \"detected\": true,\n"
            "        \"enabled\": true,\n"
            "        \"manifest\": false\n"
            "      },\n"
            "      {\n"
            "        \"id\": \"x\",\n"
            "        \"label\": null,\n"
            "        \"detected\": false,\n"
            "        \"enabled\": false,\n"
            "        \"manifest\": true\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"error\": null\n"
            "}");
  // An empty agent list stays on one line as [] in the pretty form instead of an opened and closed
  // bracket pair.
  EXPECT_EQ(
      write_roster_result(RosterResult{.report = RosterReport{.schema = "s"}}, JsonForm::Pretty),
      "{\n  \"report\": {\n    \"schema\": \"s\",\n    \"agents\": []\n  },\n  \"error\": null\n}");
  EXPECT_EQ(write_roster_result(RosterResult{.error = "Quorvel CLI exited with status 1.\nno"},
                                JsonForm::Compact),
            R"({"report":null,"error":"Quorvel CLI exited with status 1.\nno"})");
}

// Only the quotation mark, the backslash and bytes below 0x20 are escaped. DEL, the slash and
// every byte from 0x80 up are copied as they are.
TEST(WriteRosterResult, EscapesOnlyWhatJsonRequires) {
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"quotation mark and backslash", R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
      {"short escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {"other controls as lower-case \\u00XX", std::string("\x00\x01\x1b\x1f", 4),
       R"(\u0000\u0001\u001b\u001f)"},
      {"delete and slash stay", "\x7f/", "\x7f/"},
      {"non-ASCII stays UTF-8", "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80"},
      {"escape at both ends", "\"mid\n", R"(\"mid\n)"},
      {"long run", std::string(100, 'a') + "\t" + std::string(100, 'b'),
       std::string(100, 'a') + R"(\t)" + std::string(100, 'b')},
      {"escapes across sixteen-byte blocks",
       std::string(15, 'a') + "\"" + std::string(15, '\xC3') + "\n\x1f" + std::string(14, '\x7f') +
           "\\",
       std::string(15, 'a') + "\\\"" + std::string(15, '\xC3') + "\\n\\u001f" +
           std::string(14, '\x7f') + "\\\\"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_roster_result(RosterResult{.error = c.text}, JsonForm::Compact),
              R"({"report":null,"error":")" + c.json + "\"}");
  }
}

TEST(WriteAgentsResult, WrittenReportReadsBackEqual) {
  // The written report, cut out of the result, is a valid report text with the same content.
  const AgentsResult result = small_result();
  for (JsonForm form : {JsonForm::Compact, JsonForm::Pretty}) {
    const std::string out = write_agents_result(result, form);
    // Nine is the length of `"report":`. The slice runs up to the last `"error":` key and is then
    // cut back from its final comma. In the pretty form this also drops the following newline and
    // indent, leaving only leading whitespace, which the reader accepts.
    const std::size_t start = out.find("\"report\":") + 9;
    const std::size_t end = out.rfind("\"error\":");
    std::string report_text = out.substr(start, end - start);
    report_text.erase(report_text.find_last_of(','));
    const auto back = read_agents_report(report_text);
    ASSERT_TRUE(back.has_value()) << back.error().description;
    EXPECT_EQ(*back, *result.report);
  }
}

// The small result's two agents grow to 3002 by copying the first. Each copy's narrative is 0 to
// 96 'x' bytes followed by three bytes that need escaping, so the escapes land at shifting
// offsets. The last narrative is replaced by 200,000 tabs, which escape to 400,000 bytes.
TEST(WriteAgentsResult, PiecesJoinToTheSameBytes) {
  // A result much larger than one piece, with texts that straddle the piece ends and one text
  // longer than a piece, escapes included.
  const AgentsResult large = [] {
    AgentsResult r = small_result();
    for (int i = 0; i < 3000; ++i) {
      Agent agent = r.report->agents.front();
      agent.id = "agent-" + std::to_string(i);
      agent.role_narrative = std::string(static_cast<std::size_t>(i % 97), 'x') + "\"\n\x01";
      r.report->agents.push_back(std::move(agent));
    }
    r.report->agents.back().role_narrative = std::string(200'000, '\t');
    return r;
  }();
  const AgentsResult failed{.health = Health::Red, .error = "no \"report\""};
  for (const AgentsResult* result : std::initializer_list<const AgentsResult*>{&large, &failed}) {
    for (JsonForm form : {JsonForm::Compact, JsonForm::Pretty}) {
      std::string joined;
      std::size_t pieces = 0;
      // Every piece must be non-empty, and the pieces joined in order must equal the single-string
      // output for both forms.
      write_agents_result(*result, form, [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        joined += piece;
        ++pieces;
      });
      EXPECT_EQ(joined, write_agents_result(*result, form));
      // The piece count is checked only for the large result, since the failed one is small.
      if (result == &large) {
        EXPECT_GT(pieces, 10u);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
