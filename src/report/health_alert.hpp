// When a local read's health calls for a desktop notification, and when the one shown should go:
// a pure step from the previous state, the new health, the time and the setting. The caller keeps
// the state and feeds it only the local reads (the ones that set the tray icon).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "report/records.hpp"

namespace quorvel {

// `notify_on` in tray.json: which health gets a notification. Red is the default.
enum class NotifyOn { Red, Yellow, Off };

std::string_view notify_on_name(NotifyOn setting);  // "red", "yellow", "off"
// The setting a `notify_on` text names; nothing for any other text.
std::optional<NotifyOn> parse_notify_on(std::string_view text);

// A repeat of the same (or a milder) notification within this time is left out: a memory that
// flaps between Red and Yellow notifies once.
inline constexpr std::chrono::minutes kAlertQuietTime{10};

using AlertClock = std::chrono::steady_clock;

struct AlertState {
  std::optional<Health> last;   // the previous local read's health; none before the first
  std::optional<Health> shown;  // the health that the notification on screen announces
  std::optional<AlertClock::time_point> red_sent;
  std::optional<AlertClock::time_point> yellow_sent;
  bool operator==(const AlertState&) const = default;
};

enum class AlertAction { None, Notify, Withdraw };

struct AlertStep {
  AlertState next;
  AlertAction action = AlertAction::None;
  bool operator==(const AlertStep&) const = default;
};

// Notify when the health enters a level the setting asks for (Red from anything else; Yellow from
// Green with "yellow"), unless the first read or within the quiet time. Withdraw the notification
// shown once the health is no longer the one it announced, or the setting no longer asks for it.
AlertStep step_alert(const AlertState& state, Health health, AlertClock::time_point now,
                     NotifyOn setting);

}  // namespace quorvel
