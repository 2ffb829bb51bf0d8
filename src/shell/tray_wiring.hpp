// The status-area icon with its menu: what the menu holds, and what its choices and clicks on
// the icon do.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/tray/tray_handle.hpp"
#include "shell/tray/tray_menu.hpp"
#include "shell/tray_app.hpp"

namespace quorvel {

// The icon's tooltip and the menu's header until the first local read.
inline constexpr const char* kTrayReadingText = "Quorvel \u00b7 reading memory\u2026";

// Header, separator, "Open Quorvel", the "Scope" submenu, "Refresh", separator, quit.
std::vector<MenuEntry> tray_menu_entries();

// Runs once on the UI thread in the setup step; an error ends start-up. The tray starts with
// the grey image and kTrayReadingText.
std::expected<TrayHandle, std::string> build_tray(TrayApp& app);

// The menu handler: `open` shows the main window, `refresh` starts a refresh on the task pool;
// every other id does nothing. UI thread.
void on_menu_choice(TrayApp& app, const std::string& id);

// Nothing shows the icon a few seconds after start (no panel, or GNOME without an AppIndicator
// extension): a start by hand shows the window; the login's start keeps it hidden and says once
// per login, in a notification, that the tray runs and where to open it. UI thread.
void nowhere_to_show_the_icon(TrayApp& app);

// The tray handler: the release of a left click shows the main window. UI thread.
void on_tray_event(TrayApp& app, const TrayEvent& event);

}  // namespace quorvel
