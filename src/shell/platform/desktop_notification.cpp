/*
 * Shows and withdraws one desktop notification at a time through the freedesktop notification
 * service on the session bus. show and withdraw only queue an operation; pump runs the queue one
 * D-Bus call at a time, first connecting to the bus asynchronously, and each completion callback
 * clears busy_ and pumps again. The id that the service returns is kept in shown_id_, so that a
 * later Notify replaces the same notification and CloseNotification targets it; service signals
 * and the name watch reset that id or pass clicks to the action handler. Every asynchronous call
 * shares one cancellable, which the destructor cancels.
 */
#include "shell/platform/desktop_notification.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Size in pixels asked of the icon theme.
constexpr int kIconSize = 48;

// One line for the whole process, whichever notification found the service missing first.
bool unavailable_reported = false;

// The theme's file for the app's icon, given as a path so that services which look icons up
// in a folder list of their own (dunst) show it as well; empty when the theme has none.
std::string themed_icon_path(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return {};
  // Asks for a raster file only, no SVG.
  GtkIconInfo* info =
      gtk_icon_theme_lookup_icon(theme, name.c_str(), kIconSize, GTK_ICON_LOOKUP_NO_SVG);
  if (!info) return {};
  const gchar* file = gtk_icon_info_get_filename(info);
  std::string path = file ? file : "";
  // The filename belongs to info, so it is copied into path before info is released.
  g_object_unref(info);
  return path;
}

// The "image-data" hint, (iiibiiay), of a compiled-in PNG; null when it does not load.
GVariant* image_data(const std::string& resource) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr);
  if (!pixbuf) return nullptr;
  GBytes* pixels = gdk_pixbuf_read_pixel_bytes(pixbuf);
  // Field order follows the hint: width, height, rowstride, alpha, bits per sample, channels, then
  // the raw bytes; a 48 by 48 RGBA image gives (48, 48, at least 192, true, 8, 4, pixels).
  GVariant* data =
      g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                    gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                    gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
                    g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, pixels, TRUE));
  // The variant holds its own reference to the bytes, so the local one is dropped.
  g_bytes_unref(pixels);
  g_object_unref(pixbuf);
  return data;
}

// Servers that take the body as markup need these three escaped; the rest stays as it is, for
// the servers that show the body as it comes.
std::string markup_escaped(const std::string& text) {
  std::string result;
  // Works byte by byte, so multi-byte UTF-8 passes through unchanged; "a & <b>" becomes "a &amp;
  // &lt;b&gt;".
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace

struct DesktopNotification::Callbacks {
  // A call that this object's end cancelled: `data` is gone.
  static bool cancelled(GError* error) {
    // Only cancellation is consumed here; any other error is left for the caller to report and
    // free.
    const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (gone) g_error_free(error);
    return gone;
  }

  static void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    // Null, with error set, when no session bus can be reached.
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (cancelled(error)) return;
    auto* self = static_cast<DesktopNotification*>(data);
    // The connection is kept for the object's life and released in the destructor.
    self->bus_ = bus;
    run_guarded([&] {
      if (!self->bus_) {
        // From now on pump drops every queued operation instead of retrying the connection.
        self->bus_state_ = Bus::Missing;
        self->report_unavailable(std::string("no session bus: ") + error->message);
      } else {
        self->bus_state_ = Bus::Ready;
        for (const char* member : {"ActionInvoked", "ActivationToken", "NotificationClosed"}) {
          // One subscription per member, filtered on the service name, interface and path; the ids
          // are kept so the destructor can unsubscribe them.
          self->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
              self->bus_, kService, kInterface, member, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
              signal, self, nullptr));
        }
        // A service that ends or is replaced forgets its notifications, and a new one may give
        // the same id to someone else's.
        self->name_watch_ = g_bus_watch_name_on_connection(
            self->bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, vanished, self, nullptr);
      }
      // Runs the operations queued while the connection was pending, or drops them when the bus is
      // missing.
      self->pump();
    });
    g_clear_error(&error);
  }

  static void notify_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    auto* self = static_cast<DesktopNotification*>(data);
    run_guarded([&] {
      // busy_ must be cleared before pumping, or the next queued operation would never start.
      self->busy_ = false;
      if (reply) {
        // Passing this id back in the next Notify replaces this notification instead of adding a
        // second one.
        g_variant_get(reply, "(u)", &self->shown_id_);
      } else {
        // A failed Notify leaves nothing to replace or withdraw.
        self->shown_id_ = 0;
        g_dbus_error_strip_remote_error(error);
        self->report_unavailable(error->message);
      }
      self->pump();
    });
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
  }

  // A failed withdrawal is not worth a line: the service has gone, and its notifications too.
  static void close_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
    auto* self = static_cast<DesktopNotification*>(data);
    run_guarded([&] {
      // Whatever the outcome of the withdrawal, the queue moves on.
      self->busy_ = false;
      self->pump();
    });
  }

  static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotification*>(data);
    run_guarded([&] {
      const std::string name = member;
      if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // The token is taken on every action, even one for another id, so it never carries over to
        // a later click.
        const std::string token = std::exchange(self->activation_token_, {});
        // Id 0 never names a shown notification, so actions arriving while nothing is shown are
        // dropped.
        if (id != 0 && id == self->shown_id_ && self->on_action_) self->on_action_(action, token);
      } else if (name == "ActivationToken" &&
                 g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        // Kept until the ActionInvoked of the same notification hands it to the handler.
        if (id != 0 && id == self->shown_id_) self->activation_token_ = token;
      } else if (name == "NotificationClosed" &&
                 g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // Whatever the reason, the id is forgotten, so the next show opens a new notification.
        if (id == self->shown_id_) self->shown_id_ = 0;
      }
    });
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    // Ids from a service that left the bus mean nothing to its replacement.
    static_cast<DesktopNotification*>(data)->shown_id_ = 0;
  }
};

DesktopNotification::DesktopNotification(std::string app_name, std::string app_id,
                                         std::string icon_resource, ActionHandler on_action)
    : app_name_(std::move(app_name)),
      app_id_(std::move(app_id)),
      icon_resource_(std::move(icon_resource)),
      on_action_(std::move(on_action)),
      cancellable_(g_cancellable_new()) {}

DesktopNotification::~DesktopNotification() {
  // Cancelled first, so pending callbacks see G_IO_ERROR_CANCELLED and return before touching this
  // object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  // Subscriptions are only made once bus_ is set, so bus_ is not null whenever this list has
  // entries.
  for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (bus_) g_object_unref(bus_);
}

void DesktopNotification::show(NotificationContent content) {
  queue_.push_back({.show = true, .content = std::move(content)});
  pump();
}

void DesktopNotification::withdraw() {
  queue_.push_back({.show = false, .content = {}});
  pump();
}

void DesktopNotification::report_unavailable(const std::string& why) {
  if (unavailable_reported) return;
  unavailable_reported = true;
  std::fprintf(stderr, "tray: desktop notifications unavailable: %s\n", why.c_str());
}

void DesktopNotification::pump() {
  // One call at a time: each completion callback pumps again.
  if (busy_ || queue_.empty()) return;
  switch (bus_state_) {
    case Bus::Unknown:
      // The first queued operation starts the connection; later ones wait in Connecting until
      // bus_ready pumps.
      bus_state_ = Bus::Connecting;
      g_bus_get(G_BUS_TYPE_SESSION, cancellable_, Callbacks::bus_ready, this);
      return;
    case Bus::Connecting:
      return;
    case Bus::Missing:
      // Without a bus nothing can be shown, so queued operations are dropped rather than kept.
      queue_.clear();
      return;
    case Bus::Ready:
      break;
  }
  Op op = std::move(queue_.front());
  queue_.pop_front();
  if (!op.show) {
    // Nothing shown makes the withdrawal a no-op, and the next operation is tried at once; the
    // recursion is at most as deep as the queue.
    if (shown_id_ == 0) return pump();
    busy_ = true;
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", shown_id_), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable_, Callbacks::close_done, this);
    // Forgotten at once, so a show queued behind this withdrawal opens a new notification rather
    // than replacing the closed one.
    shown_id_ = 0;
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Clicking the notification itself; servers that draw buttons leave this one out.
  g_variant_builder_add(&actions, "s", "default");
  // The action list alternates key and label: the default action labelled with the title, then
  // each button, for example [default, Title, open, Open].
  g_variant_builder_add(&actions, "s", op.content.title.c_str());
  for (const NotificationButton& button : op.content.buttons) {
    g_variant_builder_add(&actions, "s", button.action.c_str());
    g_variant_builder_add(&actions, "s", button.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  const std::string icon_path = themed_icon_path(app_id_);
  // Pixel data goes only when the theme has no file; otherwise the path is sent as the icon
  // argument.
  if (icon_path.empty()) {
    if (GVariant* image = image_data(icon_resource_)) {
      g_variant_builder_add(&hints, "{sv}", "image-data", image);
    }
  }
  busy_ = true;
  // shown_id_ as replaces_id (0 when nothing is shown) updates the visible notification in place;
  // a timeout of -1 leaves expiry to the server.
  g_dbus_connection_call(
      bus_, kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), shown_id_, icon_path.c_str(),
                    op.content.title.c_str(), markup_escaped(op.content.body).c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, Callbacks::notify_done,
      this);
}

}  // namespace quorvel
