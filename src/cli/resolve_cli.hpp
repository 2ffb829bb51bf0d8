// Finds the `quorvel` executable anew on every call, remembering why and what else it tried.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "report/health_alert.hpp"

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

// `notify_on` as the bytes of tray.json configure it. `refused` holds the JSON text of a value that
// names no setting (the setting is then the default); an absent or null key, an unreadable or
// unparseable file give the default without one.
struct NotifySetting {
  NotifyOn value = NotifyOn::Red;
  std::optional<std::string> refused;
  bool operator==(const NotifySetting&) const = default;
};
NotifySetting configured_notify_on(const std::optional<std::string>& bytes);

// `unload_page_after`: how long the window must be hidden before its process ends (nothing:
// never, for `false`). Whole seconds, 0 or more; any other value gives the default with its JSON
// text in `refused`, and an absent or null key or an unusable file the default without one.
inline constexpr std::chrono::seconds kDefaultUnloadAfter{600};
struct UnloadSetting {
  std::optional<std::chrono::seconds> after = kDefaultUnloadAfter;
  std::optional<std::string> refused;
  bool operator==(const UnloadSetting&) const = default;
};
UnloadSetting configured_unload_page_after(const std::optional<std::string>& bytes);
UnloadSetting unload_setting();

// `tray_icon`: the tray's pictures in colour (the default), or the theme's symbolic icons that
// panels recolour. Any other value gives the default with its JSON text in `refused`.
enum class TrayIconStyle { Colour, Symbolic };
struct TrayIconSetting {
  TrayIconStyle style = TrayIconStyle::Colour;
  std::optional<std::string> refused;
  bool operator==(const TrayIconSetting&) const = default;
};
TrayIconSetting configured_tray_icon(const std::optional<std::string>& bytes);

// What each local read shows by: tray.json of the Quorvel home as it is now, read once.
struct ReadSettings {
  NotifySetting notify_on;
  TrayIconSetting tray_icon;
  bool operator==(const ReadSettings&) const = default;
};
ReadSettings read_settings();

// A refused value's JSON text as a message names it: a stray value may be a whole pasted file,
// so at most its first 80 bytes (cut where a character starts), then "…".
std::string shown_setting(const std::string& json);

// The system-wide install locations, after ~/.local/bin/quorvel.
std::vector<std::string> default_system_candidates();

ResolvedCli resolve_cli();
// Same rules with other system-wide locations (tests must not touch /usr/local).
ResolvedCli resolve_cli(const std::vector<std::string>& system_candidates);

}  // namespace quorvel
