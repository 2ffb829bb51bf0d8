// Finds the `quorvel` executable anew on every call, remembering why and what else it tried.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ResolvedCli {
  std::string path;
  std::string via;
  std::vector<std::string> tried;
  bool operator==(const ResolvedCli&) const = default;
};

// What the bytes of tray.json (nothing: the file could not be read) configure: the cli_path that
// is set and not blank, or the tail of the line that says why the file chose nothing, such as
// "(no cli_path set)".
std::expected<std::string, std::string> configured_cli_path(
    const std::optional<std::string>& bytes);

// $HOME when set, valid UTF-8 and not blank; nothing otherwise.
std::optional<std::string> home_dir();

// $QUORVEL_HOME when set and not blank, else home_dir()/.quorvel.
std::optional<std::string> quorvel_home();

// The system-wide install locations, after ~/.local/bin/quorvel.
std::vector<std::string> default_system_candidates();

ResolvedCli resolve_cli();
// Same rules with other system-wide locations (tests must not touch /usr/local).
ResolvedCli resolve_cli(const std::vector<std::string>& system_candidates);

}  // namespace quorvel
