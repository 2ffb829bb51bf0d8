// tray.json: the reader's two passes agree, and what the file's bytes configure follows the
// reader: the cli_path it read when that is set and not blank, else one of the three reasons;
// notify_on is refused only in a file that reads.
// The same text also checks the white-space rule that judges the cli_path blank.
#include "agree.hpp"
#include "base/white_space.hpp"
#include "cli/resolve_cli.hpp"

namespace {

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first and the last character of valid, non-empty UTF-8 text.
std::string_view first_char(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && continues(text[n])) ++n;
  return text.substr(0, n);
}

std::string_view last_char(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && continues(text[at])) --at;
  return text.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using fuzz::check;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto configured = configured_cli_path(bytes);
  if (valid_utf8_prefix(bytes) != bytes.size()) {
    check(!configured && configured.error() == "(not present)", "bytes that are not UTF-8");
    return 0;
  }
  // The one white-space rule: blank is what trims to nothing, and a trim is a piece of the text
  // that neither starts nor ends with white space.
  const std::string trimmed = trim_white_space(bytes);
  check(is_blank(bytes) == trimmed.empty(), "blank and trimming disagree");
  check(bytes.find(trimmed) != std::string::npos, "the trim is not a piece of the text");
  check(trimmed.empty() || (!is_blank(first_char(trimmed)) && !is_blank(last_char(trimmed))),
        "the trim leaves white space at an end");
  const auto config = fuzz::read_checked<TrayConfig>(bytes);
  if (!config) {
    check(!configured && configured.error() == "(unparseable: " + config.error().description + ")",
          "an unparseable file");
  } else if (!config->cli_path || is_blank(*config->cli_path)) {
    check(!configured && configured.error() == "(no cli_path set)", "no cli_path");
  } else {
    check(configured && *configured == *config->cli_path, "the configured cli_path");
  }
  check(!configured_cli_path(std::nullopt).has_value(), "a file that could not be read");
  // notify_on: a refused value only from a file that reads, and never one that names a setting.
  const NotifySetting notify = configured_notify_on(bytes);
  if (!config) check(notify == NotifySetting{}, "notify_on from an unparseable file");
  if (notify.refused) {
    check(notify.value == NotifyOn::Red, "a refused notify_on is not the default");
    for (const char* named : {"\"red\"", "\"yellow\"", "\"off\"", "null"}) {
      check(*notify.refused != named, "a setting's name refused");
    }
  }
  return 0;
}
