/*
 * Runs the tray icon two ways: a StatusNotifierItem exported on the session bus with a dbusmenu
 * tree, and an XEmbed icon that fall_back makes visible. Icon and tooltip changes go to both. When
 * the item reports it is not shown, a timer shows the XEmbed icon after kFallbackMs, but only on
 * X11. When the item is shown, that timer is cancelled and the XEmbed icon hidden. An optional
 * timer calls on_nowhere if neither is placed.
 */
#include "shell/tray/status_area.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/tray/menu_dbus.hpp"
#include "shell/tray/menu_gtk.hpp"
#include "shell/tray/status_notifier_item.hpp"
#include "shell/tray/xembed_icon.hpp"

namespace quorvel {
namespace {

// Decided once, in the constructor; a build without X11 support gives false.
bool x11_display() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

}  // namespace

// Trampolines for GLib timeouts. Each clears its source id before acting, because G_SOURCE_REMOVE
// ends the source and the destructor must not remove it again.
struct StatusNotifierTray::Glue {
  static gboolean fall_back(gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->fallback_source_ = 0;
    self->fall_back();
    return G_SOURCE_REMOVE;
  }

  static gboolean judge(gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->nowhere_source_ = 0;
    self->judge_placement();
    return G_SOURCE_REMOVE;
  }
};

StatusNotifierTray::StatusNotifierTray(TrayAttributes attributes)
    : attributes_(std::move(attributes)),
      menu_(GTK_WIDGET(
          g_object_ref_sink(build_gtk_menu(attributes_.menu, &attributes_.menu_handlers)))),
      xembed_possible_(x11_display()) {
  xembed_ = std::make_unique<XembedIcon>(
      attributes_.title, menu_, [this](const TrayEvent& event) { attributes_.on_event(event); });
}

// Timers go first, so no callback can run on a half-destroyed object; the item goes before the
// dbusmenu tree and menu it was given.
StatusNotifierTray::~StatusNotifierTray() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
  if (nowhere_source_ != 0) g_source_remove(nowhere_source_);
  item_.reset();
  xembed_.reset();
  if (dbusmenu_) g_object_unref(dbusmenu_);
  g_object_unref(menu_);
}

std::expected<std::shared_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    TrayAttributes attributes) {
  std::shared_ptr<StatusNotifierTray> tray(new StatusNotifierTray(std::move(attributes)));
  auto exported = tray->export_item();
  if (!exported) return std::unexpected(exported.error());
  // Icon and tooltip are applied after export. With no bus, item_ is empty and only the XEmbed
  // icon receives them.
  tray->set_icon(tray->attributes_.icon);
  tray->set_tooltip(tray->attributes_.tooltip);
  if (tray->attributes_.on_nowhere) {
    tray->nowhere_source_ =
        g_timeout_add(tray->attributes_.nowhere_after_ms, Glue::judge, tray.get());
  }
  return tray;
}

std::expected<void, std::string> StatusNotifierTray::export_item() {
  // A missing session bus is not an error: the tray falls back to the XEmbed icon at once.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    fall_back();  // no bus, no watcher ever
    return {};
  }
  StatusNotifierItem::Callbacks callbacks{
      .on_event = [this](const TrayEvent& event) { attributes_.on_event(event); },
      .on_context_menu = [this](int x, int y) { popup_gtk_menu_at(menu_, x, y); },
      .on_shown = [this](bool shown) { item_shown(shown); },
  };
  dbusmenu_ = build_dbusmenu(attributes_.menu, &attributes_.menu_handlers);
  auto item = StatusNotifierItem::create(bus,
                                         {.id = attributes_.id,
                                          .title = attributes_.title,
                                          .icon_theme_path = attributes_.icon_theme_path},
                                         dbusmenu_, std::move(callbacks));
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
  // Hosts that show no tooltip (GNOME's) still show the menu: its first line tells the health.
  if (dbusmenu_) set_dbusmenu_label(dbusmenu_, attributes_.header_id, text);
  set_gtk_menu_label(menu_, attributes_.header_id, text);
}

void StatusNotifierTray::item_shown(bool shown) {
  item_shown_ = shown;
  if (shown) {
    // A shown signal cancels a pending fallback. Repeated hidden signals keep the first timer
    // rather than restarting it.
    if (fallback_source_ != 0) g_source_remove(fallback_source_);
    fallback_source_ = 0;
    xembed_->set_visible(false);
  } else if (fallback_source_ == 0) {
    fallback_source_ = g_timeout_add(kFallbackMs, Glue::fall_back, this);
  }
}

void StatusNotifierTray::judge_placement() {
  // Either placement counts: a shown item or an embedded XEmbed icon.
  if (item_shown_ || xembed_->embedded()) return;
  attributes_.on_nowhere();
}

void StatusNotifierTray::fall_back() {
  // A GtkStatusIcon on Wayland has nowhere to dock and only makes GTK complain.
  if (xembed_possible_) xembed_->set_visible(true);
}

}  // namespace quorvel
