// The tray icon on a Linux desktop: a StatusNotifierItem while a watcher has it registered and
// reports a host; an XEmbed icon on X11 only once no host will show the item (no session bus,
// or for kFallbackMs: no watcher, a watcher without a host, a watcher that keeps refusing).
// A normal start never creates the XEmbed icon. Both show the same picture, tooltip and menu,
// and the menu's header entry carries the tooltip's text. UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray/handle.hpp"
#include "shell/tray/menu.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace quorvel {

class StatusNotifierItem;
class XembedIcon;

struct TrayAttributes {
  std::string id;
  std::string title;
  std::string icon_theme_path;  // see ItemAttributes
  TrayIcon icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::string header_id;  // the menu entry whose label follows the tooltip
  MenuHandlers menu_handlers;
  // Every pointer event that the host reports. A left click never opens the menu.
  std::function<void(const TrayEvent&)> on_event;
  // Called once, `nowhere_after_ms` after start, when nothing shows the icon by then: no host
  // shows the item and no XEmbed tray took the icon in. Not called when something does.
  std::function<void()> on_nowhere;
  unsigned nowhere_after_ms = 5000;
};

class StatusNotifierTray final : public TrayBackend {
 public:
  // Error: the item could not be exported on the session bus. No session bus is no error.
  static std::expected<std::shared_ptr<StatusNotifierTray>, std::string> create(
      TrayAttributes attributes);
  ~StatusNotifierTray() override;

  void set_icon(const TrayIcon& icon) override;
  void set_tooltip(const std::string& text) override;

  // How long the item may go unshown before the XEmbed icon stands in: longer than a watcher
  // takes to answer or a panel to restart, so neither brings out a second icon.
  static constexpr unsigned kFallbackMs = 3000;

  struct Glue;

 private:
  explicit StatusNotifierTray(TrayAttributes attributes);
  std::expected<void, std::string> export_item();
  void item_shown(bool shown);
  void fall_back();
  void judge_placement();

  TrayAttributes attributes_;             // the menus point at its handlers
  GtkWidget* menu_;                       // for XEmbed right clicks and a host's ContextMenu
  DbusmenuMenuitem* dbusmenu_ = nullptr;  // the item's menu, for the header's label
  std::unique_ptr<XembedIcon> xembed_;
  std::unique_ptr<StatusNotifierItem> item_;  // null without a session bus
  unsigned fallback_source_ = 0;              // the wait before the XEmbed icon stands in, if any
  unsigned nowhere_source_ = 0;               // the wait before on_nowhere's verdict, if any
  bool item_shown_ = false;
  bool xembed_possible_ = false;  // an X11 display: XEmbed trays exist only there
};

}  // namespace quorvel
