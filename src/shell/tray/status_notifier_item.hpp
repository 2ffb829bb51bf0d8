// One StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, with its menu as
// com.canonical.dbusmenu. It owns "org.kde.StatusNotifierItem-PID-1" and registers with
// org.kde.StatusNotifierWatcher each time a watcher appears, so a panel that starts late or
// restarts shows the item again. A watcher that refuses the item or drops it again
// (StatusNotifierItemUnregistered naming it) gets it again after a bounded back-off, and so does
// a watcher that no longer lists the item when a host registers or a host's bus name appears
// (a watcher that started anew under the same name). A watcher with no host (no panel reads it) does not count as showing the item. UI thread
// only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray/handle.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GObject GObject;
typedef void (*GAsyncReadyCallback)(GObject*, GAsyncResult*, void*);
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _DbusmenuServer DbusmenuServer;

namespace quorvel {

inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierMenuPath = "/MenuBar";

// One entry of IconPixmap, with its pixels as ARGB32 in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct ItemAttributes {
  std::string id;
  std::string title;  // the item's name where hosts list items
  std::string category = "ApplicationStatus";
  // Where hosts also look for the icon names it gives (a folder of icon themes); empty when they
  // are installed in the icon theme.
  std::string icon_theme_path;
};

class StatusNotifierItem {
 public:
  struct Callbacks {
    // Activate (left button), SecondaryActivate (middle), ContextMenu (right), as released
    // clicks at the position the host gives.
    std::function<void(const TrayEvent&)> on_event;
    // ContextMenu: the host asks the item to show its menu itself, at this point.
    std::function<void(int x, int y)> on_context_menu;
    // True once a watcher has taken the registration and reports a host that shows items;
    // false once there is no watcher, the watcher has no host, or it refused or dropped the
    // item kKeptRefusing times in a row (the retries go on). Called on changes only, and not
    // while an answer is still awaited, so a normal start reports true alone.
    std::function<void(bool shown)> on_shown;
  };

  // Exports the item at kStatusNotifierItemPath and `menu` (kept referenced) at
  // kStatusNotifierMenuPath. Error: the bus refused the object.
  static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(
      GDBusConnection* connection, ItemAttributes attributes, DbusmenuMenuitem* menu,
      Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // IconPixmap (one pixmap per size of the icon; hosts pick the nearest) and IconName, then
  // NewIcon.
  void set_icon(const TrayIcon& icon);
  // ToolTip (the text as its title) and IconAccessibleDesc, then NewToolTip.
  void set_tooltip(const std::string& text);

  // Refusals or drops in a row after which the item no longer counts as shown.
  static constexpr int kKeptRefusing = 3;

  struct Glue;

 private:
  StatusNotifierItem(GDBusConnection* connection, ItemAttributes attributes, Callbacks callbacks);
  GVariant* property(const std::string& name, const std::string& sender);
  bool reads_title_as_markup(const std::string& sender);
  void method_called(const std::string& method, GVariant* parameters);
  void watcher_changed(bool present);
  void service_settled(std::string service);
  void register_with_watcher();
  void registration_done(bool registered);
  void dropped(const std::string& item);
  bool names_this_item(const std::string& item) const;
  void forget_registration();
  void failed();
  void stop_retry();
  void ask_for_host();
  void host_answered(bool present);
  void check_listed();
  void read_watcher_property(GCancellable*& call, const char* property,
                             GAsyncReadyCallback done);
  void listed(const std::vector<std::string>& items);
  void report(bool shown);
  void emit(const char* signal);

  GDBusConnection* connection_;
  ItemAttributes attributes_;
  Callbacks callbacks_;
  unsigned object_id_ = 0;
  unsigned name_id_ = 0;
  unsigned watch_id_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  GCancellable* registering_ = nullptr;        // the registration call in flight, if any
  GCancellable* asking_host_ = nullptr;        // the IsStatusNotifierHostRegistered read in flight
  GCancellable* checking_list_ = nullptr;      // the RegisteredStatusNotifierItems read in flight
  std::array<unsigned, 3> watcher_signals_{};  // StatusNotifierHost(Un)Registered, ItemUnregistered
  unsigned host_names_signal_ = 0;  // NameOwnerChanged, for hosts' bus names
  unsigned retry_source_ = 0;       // the back-off timer before registering again, if any
  int failures_ = 0;                // refusals and drops in a row (see failed())
  std::int64_t shown_since_ = 0;  // monotonic µs when a host last began to show the item
  bool registered_ = false;
  bool host_present_ = false;
  int reported_ = -1;    // the last value given to on_shown: -1 none yet, else 0 or 1
  std::string service_;  // the name given to watchers; empty until settled
  bool watcher_present_ = false;
  std::vector<IconPixmap> icon_pixmaps_;
  std::string icon_name_;
  std::string tooltip_;
  // Per reader's unique bus name (never reused on a bus): whether it takes titles as markup.
  std::map<std::string, bool> markup_readers_;
  static constexpr std::size_t kKnownReaders = 64;
  static constexpr int kAskBusMs = 1000;
};

}  // namespace quorvel
