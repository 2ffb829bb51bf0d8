#include "shell/tray/status_notifier_item.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr std::array<const char*, 2> kHostSignals = {"StatusNotifierHostRegistered",
                                                     "StatusNotifierHostUnregistered"};
// The first retry after a refusal or a drop, doubled each time up to the last.
constexpr unsigned kFirstRetryMs = 500;
constexpr unsigned kLastRetryMs = 30000;
// A registration kept this long was no flapping: the next drop starts the count anew.
constexpr std::int64_t kSettledUs = 60 * G_USEC_PER_SEC;

// The whole property set: hosts read them all, and an empty name or pixmap means "none".
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Activate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Scroll"><arg name="delta" type="i"/><arg name="orientation" type="s"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once, kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

GVariant* pixmaps(const std::vector<IconPixmap>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : icon) {
    g_variant_builder_add(
        &builder, "(ii@ay)", pixmap.width, pixmap.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return pixmaps({}); }

TrayEvent released_click(TrayButton button, GVariant* parameters) {
  TrayEvent event;
  event.button = button;
  event.released = true;
  g_variant_get(parameters, "(ii)", &event.x, &event.y);
  return event;
}

// IconPixmap's pixel format: ARGB32 in network byte order (A, R, G, B bytes per pixel), not
// premultiplied. Empty when the picture's size and data disagree.
std::vector<std::uint8_t> argb32_network_order(const Picture& picture) {
  const auto pixels = static_cast<std::size_t>(std::max(picture.width, 0)) *
                      static_cast<std::size_t>(std::max(picture.height, 0));
  if (pixels == 0 || picture.rgba.size() != pixels * 4) return {};
  std::vector<std::uint8_t> argb(pixels * 4);
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    argb[i] = picture.rgba[i + 3];
    argb[i + 1] = picture.rgba[i];
    argb[i + 2] = picture.rgba[i + 1];
    argb[i + 3] = picture.rgba[i + 2];
  }
  return argb;
}

}  // namespace

struct StatusNotifierItem::Glue {
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
    // Answer first: the caller (a panel) never waits for what the click sets off.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto* self = static_cast<StatusNotifierItem*>(data);
    run_guarded([&] { self->method_called(method, parameters); });
  }

  static GVariant* get_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* property, GError**, gpointer data) {
    return static_cast<StatusNotifierItem*>(data)->property(property, sender ? sender : "");
  }

  static void name_acquired(GDBusConnection*, const gchar* name, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->service_settled(name);
  }

  // Another process of this id holds the well-known name: watchers also take the unique name,
  // with the item at the standard path.
  static void name_lost(GDBusConnection* connection, const gchar*, gpointer data) {
    const char* unique = connection ? g_dbus_connection_get_unique_name(connection) : nullptr;
    if (unique) static_cast<StatusNotifierItem*>(data)->service_settled(unique);
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->watcher_changed(true);
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->watcher_changed(false);
  }

  // A cancelled call may belong to an item that is gone: touch nothing then.
  static void registered(GObject* connection, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool accepted = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    if (!cancelled) static_cast<StatusNotifierItem*>(data)->registration_done(accepted);
  }

  // A property that cannot be read counts as no host: an XEmbed icon too many is better than
  // none at all.
  static void host_read(GObject* connection, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    bool present = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    if (!cancelled) static_cast<StatusNotifierItem*>(data)->host_answered(present);
  }

  // StatusNotifierHostRegistered or ...Unregistered: another host may remain, so ask again.
  static void host_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* signal, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    run_guarded([&] {
      if (!self->registered_) return;
      self->ask_for_host();
      if (g_strcmp0(signal, kHostSignals[0]) == 0) self->check_listed();
    });
  }

  // A watcher can start anew under the same bus name (kded6 reloading its module) with no owner
  // change to see and, kded6's, without announcing hosts: a host taking its bus name
  // ("org.kde.StatusNotifierHost-PID") is then the only sign, so check the item is still listed.
  static void name_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
    if (!g_str_has_prefix(name, "org.kde.StatusNotifierHost-") || new_owner[0] == '\0') return;
    auto* self = static_cast<StatusNotifierItem*>(data);
    run_guarded([&] {
      if (self->registered_) self->check_listed();
    });
  }

  static void items_read(GObject* connection, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) {
      if (reply) g_variant_unref(reply);
      return;
    }
    std::vector<std::string> items;
    bool known = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        known = true;
        gsize count = 0;
        const gchar** names = g_variant_get_strv(value, &count);
        items.assign(names, names + count);
        g_free(names);
      }
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    auto* self = static_cast<StatusNotifierItem*>(data);
    // A list that cannot be read says nothing: the registration stands.
    run_guarded([&] {
      if (known) self->listed(items);
    });
  }

  // A host may give up on an item it took (GNOME's extension does when its first reads of the
  // item race with its own name tracking): the watcher then says so, naming the item.
  static void item_unregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    auto* self = static_cast<StatusNotifierItem*>(data);
    run_guarded([&] { self->dropped(item); });
  }

  static gboolean retry(gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->retry_source_ = 0;
    run_guarded([&] { self->register_with_watcher(); });
    return G_SOURCE_REMOVE;
  }
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, ItemAttributes attributes,
                                       Callbacks callbacks)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      attributes_(std::move(attributes)),
      callbacks_(std::move(callbacks)) {}

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, ItemAttributes attributes, DbusmenuMenuitem* menu,
    Callbacks callbacks) {
  std::unique_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(connection, std::move(attributes), std::move(callbacks)));
  static const GDBusInterfaceVTable vtable = {Glue::method_call, Glue::get_property, nullptr, {}};
  GError* error = nullptr;
  item->object_id_ = g_dbus_connection_register_object(
      connection, kStatusNotifierItemPath, item_interface(), &vtable, item.get(), nullptr, &error);
  if (item->object_id_ == 0) {
    std::string why = "cannot export the tray icon on the session bus: ";
    why += error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(why);
  }
  item->menu_server_ = dbusmenu_server_new(kStatusNotifierMenuPath);
  dbusmenu_server_set_root(item->menu_server_, menu);
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  item->name_id_ =
      g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   Glue::name_acquired, Glue::name_lost, item.get(), nullptr);
  for (std::size_t i = 0; i < kHostSignals.size(); ++i) {
    item->watcher_signals_[i] = g_dbus_connection_signal_subscribe(
        connection, kWatcherName, kWatcherName, kHostSignals[i], kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, Glue::host_changed, item.get(), nullptr);
  }
  item->watcher_signals_[2] = g_dbus_connection_signal_subscribe(
      connection, kWatcherName, kWatcherName, "StatusNotifierItemUnregistered", kWatcherPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Glue::item_unregistered, item.get(), nullptr);
  item->host_names_signal_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Glue::name_changed, item.get(),
      nullptr);
  item->watch_id_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Glue::watcher_appeared,
      Glue::watcher_vanished, item.get(), nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  for (GCancellable* call : {registering_, asking_host_, checking_list_}) {
    if (!call) continue;
    g_cancellable_cancel(call);
    g_object_unref(call);
  }
  stop_retry();
  for (unsigned id : watcher_signals_) g_dbus_connection_signal_unsubscribe(connection_, id);
  g_dbus_connection_signal_unsubscribe(connection_, host_names_signal_);
  g_bus_unwatch_name(watch_id_);
  g_bus_unown_name(name_id_);
  g_dbus_connection_unregister_object(connection_, object_id_);
  g_object_unref(menu_server_);
  g_object_unref(connection_);
}

void StatusNotifierItem::method_called(const std::string& method, GVariant* parameters) {
  if (method == "Activate") {
    callbacks_.on_event(released_click(TrayButton::Left, parameters));
  } else if (method == "SecondaryActivate") {
    callbacks_.on_event(released_click(TrayButton::Middle, parameters));
  } else if (method == "ContextMenu") {
    const TrayEvent click = released_click(TrayButton::Right, parameters);
    callbacks_.on_event(click);
    callbacks_.on_context_menu(click.x, click.y);
  }  // Scroll: nothing scrolls here
}

void StatusNotifierItem::watcher_changed(bool present) {
  watcher_present_ = present;
  failures_ = 0;  // a new watcher owes nothing to the last one's refusals
  stop_retry();
  forget_registration();
  if (present) {
    register_with_watcher();
  } else {
    report(false);
  }
}

void StatusNotifierItem::service_settled(std::string service) {
  if (!service_.empty()) return;
  service_ = std::move(service);
  register_with_watcher();
}

void StatusNotifierItem::register_with_watcher() {
  if (!watcher_present_ || service_.empty()) return;
  stop_retry();
  if (registering_) {
    g_cancellable_cancel(registering_);
    g_object_unref(registering_);
  }
  registering_ = g_cancellable_new();
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, registering_,
                         Glue::registered, this);
}

void StatusNotifierItem::registration_done(bool accepted) {
  if (registering_) {
    g_object_unref(registering_);
    registering_ = nullptr;
  }
  registered_ = accepted;
  if (accepted) {
    ask_for_host();  // nothing to report until the watcher says whether a host reads it
  } else {
    failed();
  }
}

bool StatusNotifierItem::names_this_item(const std::string& item) const {
  // Watchers name an item by the service it gave, or by its bus name and path
  // (":1.42/StatusNotifierItem", ":1.42@/StatusNotifierItem").
  const char* unique = g_dbus_connection_get_unique_name(connection_);
  for (const std::string& name : {service_, std::string(unique ? unique : "")}) {
    if (name.empty()) continue;
    if (item == name) return true;
    if (item.starts_with(name) && item.size() > name.size() &&
        (item[name.size()] == '/' || item[name.size()] == '@')) {
      return true;
    }
  }
  return false;
}

void StatusNotifierItem::dropped(const std::string& item) {
  if (!registered_ || !names_this_item(item)) return;
  if (host_present_ && g_get_monotonic_time() - shown_since_ > kSettledUs) failures_ = 0;
  forget_registration();
  failed();
}

void StatusNotifierItem::forget_registration() {
  if (registering_) {
    g_cancellable_cancel(registering_);  // a reply from a watcher that has gone means nothing
    g_object_unref(registering_);
    registering_ = nullptr;
  }
  if (asking_host_) g_cancellable_cancel(asking_host_);
  registered_ = false;
  host_present_ = false;
}

// A refusal or a drop: try again later, ever more slowly; the item counts as not shown only
// once the watcher has kept refusing, so one drop does not bring out the XEmbed icon.
void StatusNotifierItem::failed() {
  ++failures_;
  if (failures_ >= kKeptRefusing) report(false);
  stop_retry();
  const int doublings = std::min(failures_ - 1, 8);
  const unsigned delay = std::min(kFirstRetryMs << doublings, kLastRetryMs);
  retry_source_ = g_timeout_add(delay, Glue::retry, this);
}

void StatusNotifierItem::stop_retry() {
  if (retry_source_ != 0) g_source_remove(retry_source_);
  retry_source_ = 0;
}

// Replies come in the order of the calls, so the last one asked tells the latest state: a read
// still on its way is dropped for the new one.
void StatusNotifierItem::read_watcher_property(GCancellable*& call, const char* property,
                                               GAsyncReadyCallback done) {
  if (call) {
    g_cancellable_cancel(call);
    g_object_unref(call);
  }
  call = g_cancellable_new();
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, property), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call, done, this);
}

void StatusNotifierItem::ask_for_host() {
  read_watcher_property(asking_host_, "IsStatusNotifierHostRegistered", Glue::host_read);
}

void StatusNotifierItem::check_listed() {
  read_watcher_property(checking_list_, "RegisteredStatusNotifierItems", Glue::items_read);
}

void StatusNotifierItem::listed(const std::vector<std::string>& items) {
  if (checking_list_) {
    g_object_unref(checking_list_);
    checking_list_ = nullptr;
  }
  if (!registered_) return;  // a registration under way or a retry will list it
  if (std::ranges::any_of(items, [&](const std::string& item) { return names_this_item(item); })) {
    return;
  }
  forget_registration();
  register_with_watcher();
}

void StatusNotifierItem::host_answered(bool present) {
  if (asking_host_) {
    g_object_unref(asking_host_);
    asking_host_ = nullptr;
  }
  if (present && !host_present_) shown_since_ = g_get_monotonic_time();
  host_present_ = present;
  report(registered_ && present);
}

void StatusNotifierItem::report(bool shown) {
  if (reported_ == static_cast<int>(shown)) return;
  reported_ = static_cast<int>(shown);
  run_guarded([&] { callbacks_.on_shown(shown); });
}

// waybar reads the tooltip's title as Pango markup, though the protocol makes it plain text:
// there a title holding "&" shows nothing. Every other host gets the title as the protocol says.
bool StatusNotifierItem::reads_title_as_markup(const std::string& sender) {
  if (sender.empty()) return false;
  if (auto known = markup_readers_.find(sender); known != markup_readers_.end()) {
    return known->second;
  }
  if (markup_readers_.size() >= kKnownReaders) markup_readers_.clear();
  bool markup = false;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kAskBusMs, nullptr, nullptr);
  if (reply) {
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    gchar* comm = nullptr;
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    if (g_file_get_contents(path.c_str(), &comm, nullptr, nullptr)) {
      markup = g_strcmp0(g_strchomp(comm), "waybar") == 0;
      g_free(comm);
    }
  }
  markup_readers_.emplace(sender, markup);
  return markup;
}

GVariant* StatusNotifierItem::property(const std::string& name, const std::string& sender) {
  if (name == "Category") return g_variant_new_string(attributes_.category.c_str());
  if (name == "Id") return g_variant_new_string(attributes_.id.c_str());
  if (name == "Title") return g_variant_new_string(attributes_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(icon_pixmaps_);
  if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (name == "IconThemePath") return g_variant_new_string(attributes_.icon_theme_path.c_str());
  if (name == "ToolTip") {
    gchar* title = reads_title_as_markup(sender) ? g_markup_escape_text(tooltip_.c_str(), -1)
                                                 : g_strdup(tooltip_.c_str());
    GVariant* tooltip = g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title, "");
    g_free(title);
    return tooltip;
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click activates
  if (name == "Menu") return g_variant_new_object_path(kStatusNotifierMenuPath);
  if (name == "IconAccessibleDesc") return g_variant_new_string(tooltip_.c_str());
  if (name.ends_with("Pixmap")) return no_pixmaps();
  return g_variant_new_string("");  // the icon, overlay and attention names, and so on: none
}

void StatusNotifierItem::set_icon(const TrayIcon& icon) {
  icon_pixmaps_.clear();
  icon_name_ = icon.theme_name;
  for (const Picture& picture : icon.pictures) {
    auto argb = argb32_network_order(picture);
    if (!argb.empty()) icon_pixmaps_.push_back({picture.width, picture.height, std::move(argb)});
  }
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  tooltip_ = text;
  emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(connection_, nullptr, kStatusNotifierItemPath, kItemInterface,
                                signal, nullptr, nullptr);
}

}  // namespace quorvel
