/*
 * Builds the tray's menu and its StatusNotifierTray, and answers what the tray reports: menu
 * choices, left clicks and the case where nothing shows the icon. build_tray decodes the grey
 * images first, so a missing or broken image fails start-up before any tray exists. Every handler
 * captures the TrayApp by reference, which holds because that handle lives until the process ends.
 */
#include "shell/tray_wiring.hpp"

#include "cli/resolve_cli.hpp"
#include "shell/main_window.hpp"
#include "shell/notifications.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/refresh.hpp"
#include "shell/tray/icon_theme_path.hpp"
#include "shell/tray/status_notifier_tray.hpp"
#include "shell/tray/tray_images.hpp"
#include "shell/tray_health.hpp"

namespace quorvel {
namespace {

MenuEntry plain(std::string id, std::string label, bool enabled = true) {
  return {.kind = MenuEntry::Kind::Plain,
          .id = std::move(id),
          .label = std::move(label),
          .enabled = enabled};
}

MenuEntry separator() { return {.kind = MenuEntry::Kind::Separator}; }

}  // namespace

// The disabled first entry's id, "header", is the header_id that build_tray passes, and it starts
// with the reading text. The federated scope is disabled, and the local scope is checked.
std::vector<MenuEntry> tray_menu_entries() {
  MenuEntry scope{.kind = MenuEntry::Kind::Submenu, .label = "Scope"};
  scope.children = {
      {.kind = MenuEntry::Kind::Check,
       .id = "scope_local",
       .label = "This machine",
       .checked = true},
      plain("scope_federated", "Federated: all peers  (Configure a peer to enable)", false),
  };
  return {
      plain("header", kTrayReadingText, false),
      separator(),
      plain("open", "Open Quorvel"),
      std::move(scope),
      plain("refresh", "Refresh"),
      separator(),
      {.kind = MenuEntry::Kind::Quit, .label = "Quit Quorvel"},
  };
}

std::expected<TrayHandle, std::string> build_tray(TrayApp& app) {
  // Decoded directly rather than through health_icon, so a failure becomes the start-up error
  // instead of a stderr line.
  auto grey = decode_tray_icon(tray_icon_pngs(Health::Grey));
  if (!grey) return std::unexpected(grey.error());
  // A refused value is named by the first read, which follows at once.
  if (read_settings().tray_icon.style == TrayIconStyle::Symbolic) {
    // Only the grey icon's name follows the style here; icon_theme_path always gets the grey
    // symbolic name.
    grey->theme_name = tray_symbolic_name(Health::Grey);
  }
  // Quit has its own handler; every other choice arrives as an id through on_choice.
  TrayAttributes attributes{
      .id = "quorvel-tray",
      .title = "Quorvel",
      .icon_theme_path = icon_theme_path(tray_symbolic_name(Health::Grey)),
      .icon = std::move(*grey),
      .tooltip = kTrayReadingText,
      .menu = tray_menu_entries(),
      .header_id = "header",
      .menu_handlers = {.on_choice = [&app](const std::string& id) { on_menu_choice(app, id); },
                        .on_quit = [&app] { app.shell.quit(); }},
      .on_event = [&app](const TrayEvent& event) { on_tray_event(app, event); },
      .on_nowhere = [&app] { nowhere_to_show_the_icon(app); },
      // At login the panel starts alongside the tray and may take its time.
      .nowhere_after_ms = app.login_start ? 15000u : 5000u,
  };
  // A missing session bus is no error here; the XEmbed icon covers it.
  auto tray = StatusNotifierTray::create(std::move(attributes));
  if (!tray) return std::unexpected(tray.error());
  return TrayHandle(std::move(*tray));
}

void on_menu_choice(TrayApp& app, const std::string& id) {
  if (id == "open") {
    // Any id other than "open" or "refresh" is ignored, including the header and the scope
    // entries.
    show_main_window(app);
  } else if (id == "refresh") {
    // On the pool like every blocking job; with no thread to be had this choice does nothing.
    app.shell.pool().submit([&app] { refresh_and_broadcast(app); });
  }
}

void nowhere_to_show_the_icon(TrayApp& app) {
  // A login start keeps the window hidden and notifies instead; a start by hand opens the window.
  if (app.login_start) {
    tell_running_in_background(app);
  } else {
    show_main_window(app);  // started by hand: something must happen
  }
}

void on_tray_event(TrayApp& app, const TrayEvent& event) {
  // Only the release of a single left click acts. Presses, double clicks, and middle and right
  // buttons are ignored here, and the menu opens elsewhere.
  if (event.kind == TrayEvent::Kind::Click && event.button == TrayButton::Left && event.released) {
    show_main_window(app);
  }
}

}  // namespace quorvel
