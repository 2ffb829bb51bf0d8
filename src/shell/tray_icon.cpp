#include "shell/tray_icon.hpp"

#include <cstdio>
#include <mutex>
#include <set>

#include "cli/agents_read.hpp"
#include "report/health.hpp"
#include "report/json_write.hpp"
#include "shell/config.hpp"
#include "shell/notifications.hpp"
#include "shell/platform/resources.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/tray/icon_theme_path.hpp"
#include "shell/tray/images.hpp"
#include "shell/tray/status_area.hpp"

namespace quorvel {
namespace {

// The icon's tooltip and the menu's header until the first local read.
constexpr const char* kReadingText = "Quorvel \u00b7 reading memory\u2026";

// "/icons/tray-grey.png" at 32 px, "/icons/tray-grey-16.png" at 16, and so on: named after the
// health's JSON form; the 32 px ones carry no size.
std::string image_resource(Health health, int size) {
  const std::string suffix = size == 32 ? "" : "-" + std::to_string(size);
  return "/icons/tray-" + std::string(health_json_name(health)) + suffix + ".png";
}

// "quorvel-tray-green-symbolic" and so on: the monochrome icon of each health that panels
// recolour, installed in the hicolor theme.
std::string symbolic_name(Health health) {
  return "quorvel-tray-" + std::string(health_json_name(health)) + "-symbolic";
}

std::string refused_tray_icon_line(const std::string& value) {
  return "tray: tray_icon in tray.json is " + shown_setting(value) +
         "; allowed: \"colour\", \"symbolic\"; showing \"colour\"\n";
}

std::string label_of(Health health) {
  switch (health) {
    case Health::Grey:
      return "No agents published yet";
    case Health::Green:
      return "Memory present & fresh";
    case Health::Yellow:
      return "Usable; attention warranted";
    case Health::Red:
      break;
  }
  return "Can't read memory";
}

MenuEntry plain(std::string id, std::string label, bool enabled = true) {
  return {.kind = MenuEntry::Kind::Plain,
          .id = std::move(id),
          .label = std::move(label),
          .enabled = enabled};
}

MenuEntry separator() { return {.kind = MenuEntry::Kind::Separator}; }

// Header, separator, "Open Quorvel", the "Scope" submenu, "Refresh", separator, quit.
std::vector<MenuEntry> menu_entries() {
  MenuEntry scope{.kind = MenuEntry::Kind::Submenu, .label = "Scope"};
  scope.children = {
      {.kind = MenuEntry::Kind::Check,
       .id = "scope_local",
       .label = "This machine",
       .checked = true},
      plain("scope_federated", "Federated: all peers  (Configure a peer to enable)", false),
  };
  return {
      plain("header", kReadingText, false),
      separator(),
      plain("open", "Open Quorvel"),
      std::move(scope),
      plain("refresh", "Refresh"),
      separator(),
      {.kind = MenuEntry::Kind::Quit, .label = "Quit Quorvel"},
  };
}

// `open` shows the main window, `refresh` starts a refresh; every other id does nothing.
void on_menu_choice(Tray& tray, const std::string& id) {
  if (id == "open") {
    show_main_window(tray);
  } else if (id == "refresh") {
    // On the pool like every blocking job; with no thread to be had this choice does nothing.
    tray.shell.pool().submit([&tray] { refresh_and_broadcast(tray); });
  }
}

// The release of a left click shows the main window.
void on_icon_event(Tray& tray, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == TrayButton::Left && event.released) {
    show_main_window(tray);
  }
}

// Nothing shows the icon a few seconds after start (no panel, or GNOME without an AppIndicator
// extension): a start by hand shows the window; the login's start keeps it hidden and says once
// per login, in a notification, that the tray runs and where to open it.
void nowhere_to_show_the_icon(Tray& tray) {
  if (tray.login_start) {
    tell_running_in_background(tray);
  } else {
    show_main_window(tray);  // started by hand: something must happen
  }
}

// tray.json is read anew with each local read, so that a change shows at the next; a refused
// value is named once per process.
ReadSettings settings_of_this_read() {
  static std::mutex named_mutex;
  static std::set<std::string> named_icons, named_notify;
  ReadSettings settings = read_settings();
  const struct {
    const std::optional<std::string>& refused;
    std::set<std::string>& named;
    std::string (*line)(const std::string&);
  } keys[] = {{settings.tray_icon.refused, named_icons, refused_tray_icon_line},
              {settings.notify_on.refused, named_notify, refused_notify_on_line}};
  std::lock_guard lock(named_mutex);
  for (const auto& key : keys) {
    if (key.refused && key.named.insert(*key.refused).second) {
      std::fputs(key.line(*key.refused).c_str(), stderr);
    }
  }
  return settings;
}

// What a local read shows, computed on the reading thread and applied in one hand-off.
struct TrayLook {
  Health health = Health::Grey;
  std::string tooltip;
  std::optional<TrayIcon> icon;  // nothing: leave the icon as it is
};

}  // namespace

std::string tray_image_png(Health health, int size) {
  return resource_text(image_resource(health, size));
}

std::vector<std::string> tray_icon_pngs(Health health) {
  std::vector<std::string> pngs;
  for (int size : kTrayIconSizes) pngs.push_back(tray_image_png(health, size));
  return pngs;
}

std::optional<TrayIcon> health_icon(Health health,
                                    const std::function<std::vector<std::string>(Health)>& pngs_for,
                                    TrayIconStyle style) {
  auto icon = decode_tray_icon(pngs_for(health));
  if (!icon) {
    std::string line = "tray: failed to decode icon for " +
                       std::string(health_display_name(health)) + ": " + icon.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return std::nullopt;
  }
  if (style == TrayIconStyle::Symbolic) icon->theme_name = symbolic_name(health);
  return std::move(*icon);
}

std::string tray_tooltip(const AgentsResult& result) {
  std::size_t agents = 0;
  std::uint64_t live = 0;
  if (result.report) {
    agents = result.report->agents.size();
    for (const Agent& agent : result.report->agents) live += live_count_of(agent);
  }
  std::string text = "Quorvel \u00b7 " + label_of(result.health) + " (" + std::to_string(agents) +
                     " agent" + (agents == 1 ? "" : "s");
  if (live > 0) text += " \u00b7 " + std::to_string(live) + " live";
  return text + ")";
}

std::expected<TrayHandle, std::string> build_tray_icon(Tray& tray) {
  auto grey = decode_tray_icon(tray_icon_pngs(Health::Grey));
  if (!grey) return std::unexpected(grey.error());
  // A refused value is named by the first read, which follows at once.
  if (read_settings().tray_icon.style == TrayIconStyle::Symbolic) {
    grey->theme_name = symbolic_name(Health::Grey);
  }
  TrayAttributes attributes{
      .id = "quorvel-tray",
      .title = "Quorvel",
      .icon_theme_path = icon_theme_path(symbolic_name(Health::Grey)),
      .icon = std::move(*grey),
      .tooltip = kReadingText,
      .menu = menu_entries(),
      .header_id = "header",
      .menu_handlers = {.on_choice = [&tray](const std::string& id) { on_menu_choice(tray, id); },
                        .on_quit = [&tray] { tray.shell.quit(); }},
      .on_event = [&tray](const TrayEvent& event) { on_icon_event(tray, event); },
      .on_nowhere = [&tray] { nowhere_to_show_the_icon(tray); },
      // At login the panel starts alongside the tray and may take its time.
      .nowhere_after_ms = tray.login_start ? 15000u : 5000u,
  };
  auto created = StatusNotifierTray::create(std::move(attributes));
  if (!created) return std::unexpected(created.error());
  return TrayHandle(std::move(*created));
}

AgentsResult read_and_apply(Tray& tray, Scope scope) {
  AgentsResult result = read_agents_shared(scope);
  if (scope == Scope::Federated) return result;  // the icon shows this machine only
  const ReadSettings settings = settings_of_this_read();
  const std::optional<TrayHandle> icon = tray.icon.copy();
  TrayLook look{.health = result.health, .tooltip = tray_tooltip(result), .icon = std::nullopt};
  if (icon) look.icon = health_icon(result.health, tray_icon_pngs, settings.tray_icon.style);
  // One hand-off, waited for: the result shows before the caller hands it on.
  run_on_ui_and_wait([&] {
    if (icon) icon->show(look.icon, look.tooltip);
    notify_after_local_read(tray, look.health, look.tooltip, settings.notify_on);
  });
  return result;
}

void refresh_and_broadcast(Tray& tray) {
  AgentsResult result = read_and_apply(tray, Scope::Local);
  tray.shell.emit(kAgentsRefreshedEvent, write_agents_result(result, JsonForm::Compact));
}

}  // namespace quorvel
