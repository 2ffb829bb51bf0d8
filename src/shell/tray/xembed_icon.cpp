// GtkStatusIcon is deprecated in GTK 3 yet still the only XEmbed tray client it ships.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/tray/xembed_icon.hpp"

#include <gtk/gtk.h>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/tray/menu_gtk.hpp"

namespace quorvel {
namespace {

// Any button other than secondary and middle maps to Left; button_event filters out buttons above
// secondary first.
TrayButton button_of(guint button) {
  if (button == GDK_BUTTON_SECONDARY) return TrayButton::Right;
  return button == GDK_BUTTON_MIDDLE ? TrayButton::Middle : TrayButton::Left;
}

TrayEvent event_of(const GdkEventButton& button) {
  TrayEvent event;
  // A release keeps the Click kind and only sets `released`; triple presses never reach here.
  event.kind =
      button.type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick : TrayEvent::Kind::Click;
  event.button = button_of(button.button);
  event.released = button.type == GDK_BUTTON_RELEASE;
  // Root (screen) coordinates, truncated toward zero.
  event.x = static_cast<int>(button.x_root);
  event.y = static_cast<int>(button.y_root);
  return event;
}

}  // namespace

struct XembedIcon::Callbacks {
  // Presses and releases alike; returning FALSE lets GTK go on to "popup-menu" on a right press.
  static gboolean button(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
    auto* self = static_cast<XembedIcon*>(data);
    run_guarded([&] { self->button_event(*button); });
    return FALSE;
  }

  // Answers FALSE: GTK still fits the nearest picture to the size where the two differ.
  static gboolean size_changed(GtkStatusIcon*, gint size, gpointer data) {
    auto* self = static_cast<XembedIcon*>(data);
    run_guarded([&] { self->size_changed(size); });
    return FALSE;
  }

  static void popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    // The same menu serves the StatusNotifierItem path's ContextMenu.
    popup_gtk_menu(static_cast<XembedIcon*>(data)->menu_);
  }
};

XembedIcon::XembedIcon(const std::string& title, GtkWidget* menu,
                       std::function<void(const TrayEvent&)> on_event)
    : title_(title), menu_(GTK_WIDGET(g_object_ref_sink(menu))), on_event_(std::move(on_event)) {}

XembedIcon::~XembedIcon() {
  // hide() disconnects the signal handlers first, so no callback can reach this object once it is
  // destroyed.
  hide();
  if (picture_) g_object_unref(picture_);
  g_object_unref(menu_);
}

void XembedIcon::button_event(const GdkEventButton& button) {
  // Triple presses come on top of the plain ones; other buttons are no clicks of the tray's.
  const bool known = button.button >= GDK_BUTTON_PRIMARY && button.button <= GDK_BUTTON_SECONDARY;
  if (known && button.type != GDK_3BUTTON_PRESS) on_event_(event_of(button));
}

void XembedIcon::set_icon(const TrayIcon& icon) {
  icon_set_ = icon;
  // Re-picks the picture at the last size the tray gave, which is 32 until it reports one.
  size_changed(size_);
}

void XembedIcon::size_changed(int size) {
  // A non-positive size keeps the previous one.
  if (size > 0) size_ = size;
  const Picture* nearest = nearest_picture(icon_set_.pictures, size_);
  if (!nearest) return;
  const Picture& picture = *nearest;
  const auto bytes_needed =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
  // Only tightly packed RGBA is accepted: a 16 x 16 picture needs 16*16*4 = 1024 bytes. Anything
  // else leaves the previous pixbuf in place.
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != bytes_needed) return;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on icon_set_ staying unchanged.
  GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
  if (picture_) g_object_unref(picture_);
  picture_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                       picture.height, picture.width * 4);
  g_bytes_unref(bytes);
  // While hidden, the pixbuf is only kept; show() uses it when it creates the icon.
  if (icon_) gtk_status_icon_set_from_pixbuf(icon_, picture_);
}

void XembedIcon::set_tooltip(const std::string& text) {
  tooltip_ = text;
  // Stored in every case so that a later show() applies it.
  if (icon_) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
}

// False while hidden, because icon_ is then null.
bool XembedIcon::embedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

void XembedIcon::set_visible(bool visible) {
  if (visible) {
    show();
  } else {
    hide();
  }
}

void XembedIcon::show() {
  // Already shown: a second GtkStatusIcon would dock twice.
  if (icon_) return;
  // A fresh icon on every show, because a hidden icon must not be shown again. Without a picture
  // yet, the icon starts blank until set_icon runs.
  icon_ = picture_ ? gtk_status_icon_new_from_pixbuf(picture_) : gtk_status_icon_new();
  // No gtk_status_icon_set_name either: renaming the docked window upsets GDK the same way.
  gtk_status_icon_set_title(icon_, title_.c_str());
  gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(Callbacks::button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(Callbacks::button), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(Callbacks::popup_menu), this);
  g_signal_connect(icon_, "size-changed", G_CALLBACK(Callbacks::size_changed), this);
}

void XembedIcon::hide() {
  if (!icon_) return;
  // Handlers are disconnected before the unref, so signals emitted during teardown cannot call
  // back into this object.
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  icon_ = nullptr;
}

}  // namespace quorvel
