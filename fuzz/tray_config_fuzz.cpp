// tray.json: the reader's two passes agree, and what the file's bytes configure follows the
// reader: the cli_path it read when that is set and not blank, else one of the three reasons.
#include "agree.hpp"
#include "cli/resolve_cli.hpp"
#include "cli/white_space.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using fuzz::check;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto configured = configured_cli_path(bytes);
  if (valid_utf8_prefix(bytes) != bytes.size()) {
    check(!configured && configured.error() == "(not present)", "bytes that are not UTF-8");
    return 0;
  }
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
  return 0;
}
