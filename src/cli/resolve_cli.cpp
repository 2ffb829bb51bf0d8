#include "cli/resolve_cli.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/home_folder.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "report/json_read.hpp"

namespace quorvel {

namespace {

// A variable that is set, valid UTF-8 and not blank, unchanged; nothing otherwise.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!simdjson::validate_utf8(text) || is_blank(text)) return std::nullopt;
  return std::string(text);
}

std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Follows symbolic links; a relative path is taken from the working folder. A path holding a NUL
// names no file: the system would see only the part before it.
bool is_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A tray.json larger than this is not read; a real one holds a few hundred bytes.
constexpr std::size_t kConfigCap = 64 * 1024;

// The whole file; nothing when it is missing, unreadable, not a regular file or over the cap. The
// open never blocks (a FIFO or a device under that name is refused before it is read), so a
// resolution never waits on the file.
std::optional<std::string> read_config_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char chunk[8'192];
  while (text.size() <= kConfigCap) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.size() > kConfigCap) return std::nullopt;
  return text;
}

// Rule 2: the configured cli_path, when it names a regular file. `tried` is left to the caller.
std::optional<ResolvedCli> from_tray_config(std::vector<std::string>& tried) {
  const std::optional<std::string> home = quorvel_home(HomeRule::Shown);
  if (!home) {
    tried.push_back("tray config (no home directory found)");
    return std::nullopt;
  }
  const std::filesystem::path file = std::filesystem::path(*home) / "tray.json";
  const std::string cfg = display(file);
  const std::optional<std::string> bytes = read_config_file(file.native());
  auto cli_path = configured_cli_path(bytes);
  if (!cli_path) {
    tried.push_back(cfg + " " + cli_path.error());
    return std::nullopt;
  }
  if (!is_regular_file(*cli_path)) {
    tried.push_back(cfg + " (configured cli_path `" + *cli_path + "` does not exist)");
    return std::nullopt;
  }
  // A name without a slash was checked in the working folder; started as it is, it would be
  // searched on PATH and another program of that name could run.
  const bool bare_name = cli_path->find('/') == std::string::npos;
  return ResolvedCli{bare_name ? "./" + *cli_path : *cli_path, "cli_path in " + cfg, {}};
}

}  // namespace

std::expected<std::string, std::string> configured_cli_path(
    const std::optional<std::string>& bytes) {
  if (!bytes || !simdjson::validate_utf8(*bytes)) return std::unexpected("(not present)");
  const auto config = read_tray_config(*bytes);
  if (!config) return std::unexpected("(unparseable: " + config.error().description + ")");
  const std::optional<std::string>& cli_path = config->cli_path;
  if (!cli_path || is_blank(*cli_path)) return std::unexpected("(no cli_path set)");
  return *cli_path;
}

namespace {

// The value of one key of tray.json, held by `parser`; nothing for an absent or null key or an
// unusable file. The strict reader judges the file as a whole, as for cli_path; the value itself
// is looked up apart, so that a wrong setting never costs the cli_path its meaning.
std::optional<simdjson::dom::element> tray_config_value(simdjson::dom::parser& parser,
                                                        const std::optional<std::string>& bytes,
                                                        const char* key) {
  if (!bytes || !simdjson::validate_utf8(*bytes) || !read_tray_config(*bytes)) return {};
  simdjson::dom::object object;
  if (parser.parse(*bytes).get(object) != simdjson::SUCCESS) return {};
  simdjson::dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return {};
  return value;
}

}  // namespace

NotifySetting configured_notify_on(const std::optional<std::string>& bytes) {
  simdjson::dom::parser parser;
  const auto found = tray_config_value(parser, bytes, "notify_on");
  if (!found) return {};
  const simdjson::dom::element value = *found;
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) {
    if (auto setting = parse_notify_on(text)) return {*setting, std::nullopt};
  }
  return {NotifyOn::Red, simdjson::minify(value)};
}

UnloadSetting configured_unload_page_after(const std::optional<std::string>& bytes) {
  simdjson::dom::parser parser;
  const auto found = tray_config_value(parser, bytes, "unload_page_after");
  if (!found) return {};
  const simdjson::dom::element value = *found;
  bool flag = true;
  if (value.get(flag) == simdjson::SUCCESS && !flag) return {std::nullopt, std::nullopt};
  // A year at most: nobody means more, and the seconds then fit any timer.
  constexpr std::uint64_t kLongest = 366ull * 24 * 3600;
  std::uint64_t seconds = 0;
  if (value.get(seconds) == simdjson::SUCCESS && seconds <= kLongest) {
    return {std::chrono::seconds(seconds), std::nullopt};
  }
  return {kDefaultUnloadAfter, simdjson::minify(value)};
}

std::string shown_setting(const std::string& json) {
  constexpr std::size_t kShownBytes = 80;
  if (json.size() <= kShownBytes) return json;
  std::size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(json[end]) & 0xC0) == 0x80) --end;
  return json.substr(0, end) + "\u2026";
}

TrayIconSetting configured_tray_icon(const std::optional<std::string>& bytes) {
  simdjson::dom::parser parser;
  const auto found = tray_config_value(parser, bytes, "tray_icon");
  if (!found) return {};
  const simdjson::dom::element value = *found;
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) {
    if (text == "colour") return {TrayIconStyle::Colour, std::nullopt};
    if (text == "symbolic") return {TrayIconStyle::Symbolic, std::nullopt};
  }
  return {TrayIconStyle::Colour, simdjson::minify(value)};
}

ReadSettings read_settings() {
  const std::optional<std::string> home = quorvel_home(HomeRule::Shown);
  if (!home) return {};
  const std::optional<std::string> bytes =
      read_config_file((std::filesystem::path(*home) / "tray.json").native());
  return {.notify_on = configured_notify_on(bytes), .tray_icon = configured_tray_icon(bytes)};
}

UnloadSetting unload_setting() {
  const std::optional<std::string> home = quorvel_home(HomeRule::Shown);
  if (!home) return {};
  return configured_unload_page_after(
      read_config_file((std::filesystem::path(*home) / "tray.json").native()));
}

std::vector<std::string> default_system_candidates() {
  return {"/usr/local/bin/quorvel", "/opt/homebrew/bin/quorvel"};
}

ResolvedCli resolve_cli() { return resolve_cli(default_system_candidates()); }

ResolvedCli resolve_cli(const std::vector<std::string>& system_candidates) {
  if (auto path = env_text("QUORVEL_CLI")) {
    return ResolvedCli{*path, "QUORVEL_CLI environment override", {}};
  }
  std::vector<std::string> tried{"QUORVEL_CLI environment override (not set)"};
  if (auto configured = from_tray_config(tried)) {
    configured->tried = std::move(tried);
    return *std::move(configured);
  }

  std::vector<std::string> candidates;
  if (auto home = home_folder(HomeRule::Shown)) {
    candidates.push_back((std::filesystem::path(*home) / ".local/bin/quorvel").native());
  }
  candidates.insert(candidates.end(), system_candidates.begin(), system_candidates.end());
  for (const std::string& candidate : candidates) {
    if (is_regular_file(candidate)) {
      return ResolvedCli{display(candidate), "well-known install location", std::move(tried)};
    }
    tried.push_back(display(candidate) + " (not present)");
  }
  return ResolvedCli{"quorvel", "PATH lookup", std::move(tried)};
}

}  // namespace quorvel
