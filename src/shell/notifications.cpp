/*
 * Sends desktop notifications for health alerts and a once-per-login background notice. Each local
 * read passes the stored alert state to step_alert, stores the state it returns, and follows its
 * action: show, replace or withdraw the health notification, which is made on first use. The
 * background notice has its own notification object and is gated by a mark file in the runtime
 * folder. On either notification, the default action or the Open button shows the main window with
 * the token that came with the action.
 */
#include "shell/notifications.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/resolve_cli.hpp"
#include "guard/app_id.hpp"
#include "shell/platform/desktop_notification.hpp"
#include "shell/tray.hpp"

namespace quorvel {
namespace {

std::unique_ptr<DesktopNotification> opening_notification(Tray& tray) {
  return std::make_unique<DesktopNotification>(
      "Quorvel", guard::kAppId, "/icons/window-icon.png",
      [&tray](const std::string& action, const std::string& token) {
        if (action == "default" || action == "open") show_main_window(tray, token);
      });
}

DesktopNotification& desktop_of(Tray& tray, HealthNotifications& state) {
  if (!state.desktop) state.desktop = opening_notification(tray);
  return *state.desktop;
}

// Whether this login has not been told yet, marking it told. Without a runtime folder there is
// no telling logins apart: each start tells.
bool first_time_this_login() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A missing or relative runtime folder cannot tell logins apart, so the notice is shown on every
  // start.
  if (!runtime || runtime[0] != '/') return true;
  const std::string mark = std::string(runtime) + "/" + guard::kAppId + ".background-told";
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // The notice is shown when this start created the mark, or when creating it failed for any
  // reason other than the mark already existing.
  return fd >= 0 || errno != EEXIST;
}

}  // namespace

void tell_running_in_background(Tray& tray) {
  if (!first_time_this_login()) return;
  HealthNotifications& state = tray.notifications;
  if (!state.background) state.background = opening_notification(tray);
  state.background->show({.title = kBackgroundTitle,
                          .body = kBackgroundBody,
                          .buttons = {{.action = "open", .label = "Open Quorvel"}}});
}

std::string refused_notify_on_line(const std::string& value) {
  return "tray: notify_on in tray.json is " + shown_setting(value) +
         "; allowed: \"red\", \"yellow\", \"off\"; notifying on \"red\"\n";
}

void notify_after_local_read(Tray& tray, Health health, const std::string& tooltip,
                             const NotifySetting& setting) {
  HealthNotifications& state = tray.notifications;
  const AlertStep step = step_alert(state.alert, health, AlertClock::now(), setting.value);
  // The new state is kept before acting, so the next read steps from it whatever the action turns
  // out to be.
  state.alert = step.next;
  switch (step.action) {
    case AlertAction::Notify:
      desktop_of(tray, state)
          .show({.title = kNotificationTitle,
                 .body = tooltip,
                 .buttons = {{.action = "open", .label = "Open Quorvel"}}});
      break;
    case AlertAction::Withdraw:
      // Withdrawing skips desktop_of, so no notification object is made only to be withdrawn.
      if (state.desktop) state.desktop->withdraw();
      break;
    case AlertAction::None:
      break;
  }
}

}  // namespace quorvel
