// The tray menu as plain data, and where its choices go. The same table becomes a dbusmenu
// tree (for StatusNotifierItem hosts) and a GtkMenu (for the XEmbed icon).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct MenuEntry {
  enum class Kind {
    Plain,
    Check,
    Submenu,
    Separator,
    Quit,  // the menu layer's own quit entry: ends the application, never reaches `on_choice`
  };
  Kind kind = Kind::Plain;
  std::string id{};  // empty for separators, submenus and the quit entry
  std::string label{};
  bool enabled = true;
  bool checked = false;               // Check only
  std::vector<MenuEntry> children{};  // Submenu only
  bool operator==(const MenuEntry&) const = default;
};

// Called on the UI thread. Disabled entries never reach them.
struct MenuHandlers {
  std::function<void(const std::string& id)> on_choice;
  std::function<void()> on_quit;
};

}  // namespace quorvel
