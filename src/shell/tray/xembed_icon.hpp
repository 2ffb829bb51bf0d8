// The tray icon for XEmbed trays (the freedesktop system tray), for desktops without a
// StatusNotifierWatcher: GtkStatusIcon with tooltip, clicks and the menu on a right click.
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "shell/tray/handle.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkEventButton GdkEventButton;

namespace quorvel {

class XembedIcon {
 public:
  // `menu` (kept referenced) pops up on a right click; `on_event` gets every click.
  XembedIcon(const std::string& title, GtkWidget* menu,
             std::function<void(const TrayEvent&)> on_event);
  ~XembedIcon();
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  // Shows the picture nearest the size the tray gives the icon (32 px until it gives one).
  void set_icon(const TrayIcon& icon);
  void set_tooltip(const std::string& text);
  // Shown, it docks in whatever XEmbed tray the screen has (now or later); hidden, it leaves.
  void set_visible(bool visible);
  // Shown and taken in by a tray.
  bool embedded() const;

  struct Callbacks;

 private:
  void button_event(const GdkEventButton& button);
  void size_changed(int size);
  void show();
  void hide();

  std::string title_;
  GtkWidget* menu_ = nullptr;
  std::function<void(const TrayEvent&)> on_event_;
  TrayIcon icon_set_;
  int size_ = 32;                 // the tray's size for the icon
  GdkPixbuf* picture_ = nullptr;  // the nearest of icon_set_; null until the first set_icon
  std::string tooltip_;
  // Exists only while shown: an icon hidden and shown again makes GDK complain on docking.
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace quorvel
