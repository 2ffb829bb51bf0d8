// The application's one notification on the desktop's notification service
// (org.freedesktop.Notifications): shown, replaced and withdrawn without waiting for the service.
// UI thread only. Without a service (none on the bus, no bus) nothing is sent, and the first
// attempt says so in one "tray: " line for the whole process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace quorvel {

struct NotificationButton {
  std::string action;  // what the action handler receives
  std::string label;
};

struct NotificationContent {
  std::string title;
  std::string body;  // plain text
  std::vector<NotificationButton> buttons;
};

class DesktopNotification {
 public:
  // Called with "default" when the notification itself is clicked, or with a button's action,
  // and the activation token that the service sent with it (empty when none).
  using ActionHandler =
      std::function<void(const std::string& action, const std::string& activation_token)>;

  // `app_id` names the installed desktop entry (so the desktop shows the app's name) and the
  // themed icon; `icon_resource` is the compiled-in image sent when the theme has no such icon.
  DesktopNotification(std::string app_name, std::string app_id, std::string icon_resource,
                      ActionHandler on_action);
  // Leaves the notification shown; calls still on their way end without reaching this object.
  ~DesktopNotification();
  DesktopNotification(const DesktopNotification&) = delete;
  DesktopNotification& operator=(const DesktopNotification&) = delete;

  // Shows the content, in place of the notification shown before.
  void show(NotificationContent content);
  // Takes the notification off the desktop when it is still shown.
  void withdraw();

  struct Callbacks;

 private:
  struct Op {
    bool show = false;
    NotificationContent content;
  };
  enum class Bus { Unknown, Connecting, Ready, Missing };

  void pump();
  void report_unavailable(const std::string& why);

  std::string app_name_;
  std::string app_id_;
  std::string icon_resource_;
  ActionHandler on_action_;
  // All fields are touched on the UI thread only.
  std::deque<Op> queue_;  // operations in order; one call to the service at a time
  bool busy_ = false;     // a call is on its way
  Bus bus_state_ = Bus::Unknown;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::vector<unsigned> subscriptions_;
  unsigned name_watch_ = 0;
  std::uint32_t shown_id_ = 0;  // the service's id of the notification on screen; 0 for none
  std::string activation_token_;  // sent just before the action it belongs to
};

}  // namespace quorvel
