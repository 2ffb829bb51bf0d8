/*
 * Builds one GTK menu and an XEmbed icon at construction, then tries to export a
 * StatusNotifierItem on the session bus. create() runs that export before it applies the first
 * icon and tooltip, so both backends receive them. Each setter goes to the XEmbed icon and, when
 * an item exists, to the item too. The item's on_shown callback hides the XEmbed icon while a host
 * shows the item and shows it otherwise.
 */
#include "shell/tray/status_notifier_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>

#include "shell/tray/status_notifier_item.hpp"
#include "shell/tray/tray_menu_dbus.hpp"
#include "shell/tray/tray_menu_gtk.hpp"
#include "shell/tray/xembed_icon.hpp"

namespace quorvel {

// The menu is sunk into a reference this object owns. build_gtk_menu is handed a pointer into
// attributes_, so attributes_ must be initialised first and stay in place afterwards.
StatusNotifierTray::StatusNotifierTray(TrayAttributes attributes)
    : attributes_(std::move(attributes)),
      menu_(GTK_WIDGET(
          g_object_ref_sink(build_gtk_menu(attributes_.menu, &attributes_.menu_handlers)))) {
  // The XEmbed icon starts hidden; only export_item or the item's on_shown callback makes it
  // visible.
  xembed_ = std::make_unique<XembedIcon>(
      attributes_.title, menu_, [this](const TrayEvent& event) { attributes_.on_event(event); });
}

StatusNotifierTray::~StatusNotifierTray() {
  // The item goes first because its callbacks reach xembed_ and menu_; the menu reference is
  // dropped last, after both users are gone.
  item_.reset();
  xembed_.reset();
  g_object_unref(menu_);
}

std::expected<std::shared_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    TrayAttributes attributes) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<StatusNotifierTray> tray(new StatusNotifierTray(std::move(attributes)));
  auto exported = tray->export_item();
  if (!exported) return std::unexpected(exported.error());
  // Runs after the export so that the item, when there is one, gets the first icon and tooltip as
  // well.
  tray->set_icon(tray->attributes_.icon);
  tray->set_tooltip(tray->attributes_.tooltip);
  return tray;
}

std::expected<void, std::string> StatusNotifierTray::export_item() {
  // Errors are not collected; any failure to reach the bus shows the XEmbed icon at once and
  // counts as success.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    xembed_->set_visible(true);  // no bus, no watcher ever
    return {};
  }
  StatusNotifierItem::Callbacks callbacks{
      .on_event = [this](const TrayEvent& event) { attributes_.on_event(event); },
      .on_context_menu = [this](int x, int y) { popup_gtk_menu_at(menu_, x, y); },
      .on_shown = [this](bool shown) { xembed_->set_visible(!shown); },
  };
  // The D-Bus menu is built from the same entries and handlers as the GTK menu.
  DbusmenuMenuitem* root = build_dbusmenu(attributes_.menu, &attributes_.menu_handlers);
  auto item = StatusNotifierItem::create(bus, {.id = attributes_.id, .title = attributes_.title},
                                         root, std::move(callbacks));
  // Both local references are dropped whether or not the item was created.
  g_object_unref(root);
  g_object_unref(bus);
  if (!item) return std::unexpected(item.error());
  item_ = std::move(*item);
  return {};
}

void StatusNotifierTray::set_icon(const TrayIcon& icon) {
  xembed_->set_icon(icon);
  if (item_) item_->set_icon(icon);
}

void StatusNotifierTray::set_tooltip(const std::string& text) {
  xembed_->set_tooltip(text);
  if (item_) item_->set_tooltip(text);
}

}  // namespace quorvel
