// Desktop notifications of the memory's health: each local read (the reads that set the tray
// icon) goes through the alert step, with `notify_on` as tray.json gives it at that read; a
// notification is sent, replaced or withdrawn on the UI thread. Federated reads never come here.
#pragma once

#include <memory>
#include <string>

#include "cli/resolve_cli.hpp"
#include "report/health_alert.hpp"
#include "report/records.hpp"
#include "shell/platform/desktop_notification.hpp"

namespace quorvel {

struct Tray;

inline constexpr const char* kNotificationTitle = "Quorvel needs attention";
inline constexpr const char* kBackgroundTitle = "Quorvel is running in the background";
inline constexpr const char* kBackgroundBody =
    "Open it from the applications menu. To see its icon in the top bar, turn on an "
    "AppIndicator extension (\u201cAppIndicator and KStatusNotifierItem Support\u201d).";

struct HealthNotifications {
  // UI thread only, all three.
  AlertState alert;
  std::unique_ptr<DesktopNotification> desktop;  // made at the first notification
  // "Running in the background": apart, so that a health notification does not replace it.
  std::unique_ptr<DesktopNotification> background;
};

// The alert step of a local read of `health`, the tooltip as the body. UI thread.
void notify_after_local_read(Tray& tray, Health health, const std::string& tooltip,
                             const NotifySetting& setting);

// kBackgroundTitle, once per login: the user's runtime folder (emptied at logout) keeps a mark.
// UI thread.
void tell_running_in_background(Tray& tray);

// "tray: notify_on in tray.json is …" for a refused value.
std::string refused_notify_on_line(const std::string& value);

}  // namespace quorvel
