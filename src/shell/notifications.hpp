// Desktop notifications of the memory's health: each local read (the reads that set the tray
// icon) goes through the alert step, with `notify_on` read anew from tray.json; a notification
// is sent, replaced or withdrawn on the UI thread. Federated reads never come here.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "report/health_alert.hpp"
#include "report/records.hpp"
#include "shell/platform/desktop_notification.hpp"

namespace quorvel {

struct TrayApp;

inline constexpr const char* kNotificationTitle = "Quorvel needs attention";

struct HealthNotifications {
  // UI thread only, all three.
  AlertState alert;
  std::set<std::string> refused_values;          // notify_on values already named on stderr
  std::unique_ptr<DesktopNotification> desktop;  // made at the first notification
};

// Any thread; never waits for the UI thread.
void notify_after_local_read(TrayApp& app, const AgentsResult& result);

// "tray: notify_on in tray.json is …" for a refused value.
std::string refused_notify_on_line(const std::string& value);

}  // namespace quorvel
