#include "cli/resolve_cli.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/unique_fd.hpp"
#include "report/json_read.hpp"
#include "report/utf8.hpp"

namespace quorvel {

namespace {

// Decodes one UTF-8 sequence of valid text at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 0; k < extra && i < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return cp;
}

// Unicode White_Space, the property a trim of text removes.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Empty or white space only. `text` must be valid UTF-8.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

// A variable that is set, valid UTF-8 and not blank, unchanged; nothing otherwise.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!simdjson::validate_utf8(text) || is_blank(text)) return std::nullopt;
  return std::string(text);
}

std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Follows symbolic links; a relative path is taken from the working folder.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The whole file as UTF-8 text; nothing when it is missing, unreadable, a folder or not UTF-8.
std::optional<std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char chunk[8'192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (!simdjson::validate_utf8(text)) return std::nullopt;
  return text;
}

// Rule 2: the configured cli_path, when it names a regular file. `tried` is left to the caller.
std::optional<ResolvedCli> from_tray_config(std::vector<std::string>& tried) {
  const std::optional<std::string> home = quorvel_home();
  if (!home) {
    tried.push_back("tray config (no home directory found)");
    return std::nullopt;
  }
  const std::filesystem::path file = std::filesystem::path(*home) / "tray.json";
  const std::string cfg = display(file);
  const std::optional<std::string> text = read_text_file(file.native());
  if (!text) {
    tried.push_back(cfg + " (not present)");
    return std::nullopt;
  }
  const auto config = read_tray_config(*text);
  if (!config) {
    tried.push_back(cfg + " (unparseable: " + config.error().description + ")");
    return std::nullopt;
  }
  const std::optional<std::string>& cli_path = config->cli_path;
  if (!cli_path || is_blank(*cli_path)) {
    tried.push_back(cfg + " (no cli_path set)");
    return std::nullopt;
  }
  if (!is_regular_file(*cli_path)) {
    tried.push_back(cfg + " (configured cli_path `" + *cli_path + "` does not exist)");
    return std::nullopt;
  }
  return ResolvedCli{*cli_path, "cli_path in " + cfg, {}};
}

}  // namespace

std::optional<std::string> home_dir() { return env_text("HOME"); }

std::optional<std::string> quorvel_home() {
  if (auto home = env_text("QUORVEL_HOME")) return home;
  if (auto home = home_dir()) return (std::filesystem::path(*home) / ".quorvel").native();
  return std::nullopt;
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
  if (auto home = home_dir()) {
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
