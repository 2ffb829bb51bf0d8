// The roster reader: both passes agree, and a written roster result reads back the same.
#include "agree.hpp"
#include "report/json_write.hpp"

namespace {

using namespace quorvel;
using fuzz::check;
using fuzz::written_report;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::as_text(data, size);
  const auto report = fuzz::read_checked<RosterReport>(text);
  if (!report) return 0;
  const RosterResult result{.report = *report, .error = std::nullopt};
  for (const JsonForm form : {JsonForm::Compact, JsonForm::Pretty}) {
    const auto again =
        fuzz::read_checked<RosterReport>(written_report(write_roster_result(result, form)));
    check(again.has_value(), "a written roster does not read back");
    check(*again == *report, "a written roster reads back different");
  }
  return 0;
}
