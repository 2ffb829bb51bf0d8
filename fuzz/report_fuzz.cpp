// The agents report reader: both passes agree, the read in place gives the same, and a result
// written with the report reads back to the same report, in both written forms.
#include "agree.hpp"
#include "report/json_write.hpp"

namespace {

using namespace quorvel;
using fuzz::check;
using fuzz::written_report;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  const auto report = fuzz::read_checked<AgentsReport>(text);
  // The read in place, as the agents read does it: with room for the padding, and without.
  for (const bool room : {true, false}) {
    std::string owned;
    if (room) owned.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    owned = text;
    if (!room) owned.shrink_to_fit();
    check(read_agents_report_in_place(std::move(owned)) == report, "the read in place differs");
  }
  if (!report) return 0;
  AgentsResult result;
  result.health = Health::Green;
  result.report = *report;
  for (const JsonForm form : {JsonForm::Compact, JsonForm::Pretty}) {
    const auto again =
        fuzz::read_checked<AgentsReport>(written_report(write_agents_result(result, form)));
    check(again.has_value(), "a written report does not read back");
    check(*again == *report, "a written report reads back different");
  }
  return 0;
}
