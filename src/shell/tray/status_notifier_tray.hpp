// The tray icon on a Linux desktop: a StatusNotifierItem while a watcher has it registered and
// reports a host, else an XEmbed icon (no watcher yet, none at all, a watcher without a host,
// no session bus, a refused registration).
// Both show the same picture, tooltip and menu. UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray/tray_handle.hpp"
#include "shell/tray/tray_menu.hpp"

typedef struct _GtkWidget GtkWidget;

namespace quorvel {

class StatusNotifierItem;
class XembedIcon;

struct TrayAttributes {
  std::string id;
  std::string title;
  TrayIcon icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  MenuHandlers menu_handlers;
  // Every pointer event that the host reports. A left click never opens the menu.
  std::function<void(const TrayEvent&)> on_event;
};

class StatusNotifierTray final : public TrayBackend {
 public:
  // Error: the item could not be exported on the session bus. No session bus is no error.
  static std::expected<std::shared_ptr<StatusNotifierTray>, std::string> create(
      TrayAttributes attributes);
  ~StatusNotifierTray() override;

  void set_icon(const TrayIcon& icon) override;
  void set_tooltip(const std::string& text) override;

 private:
  explicit StatusNotifierTray(TrayAttributes attributes);
  std::expected<void, std::string> export_item();

  TrayAttributes attributes_;  // the menus point at its handlers
  GtkWidget* menu_;            // for XEmbed right clicks and a host's ContextMenu
  std::unique_ptr<XembedIcon> xembed_;
  std::unique_ptr<StatusNotifierItem> item_;  // null without a session bus
};

}  // namespace quorvel
