#include "report/health_alert.hpp"

namespace quorvel {

namespace {

bool asks_for(NotifyOn setting, Health health) {
  if (health == Health::Red) return setting != NotifyOn::Off;
  return health == Health::Yellow && setting == NotifyOn::Yellow;
}

// Red counts from any other health; Yellow only as a fall from Green (a Red that eases to Yellow
// or a first agent that is already stale is no news).
bool entered(Health previous, Health health) {
  if (health == Health::Red) return previous != Health::Red;
  return health == Health::Yellow && previous == Health::Green;
}

bool recent(const std::optional<AlertClock::time_point>& sent, AlertClock::time_point now) {
  return sent && now - *sent < kAlertQuietTime;
}

// A notification is quiet when one as bad or worse went out within the quiet time.
bool quiet(const AlertState& state, Health health, AlertClock::time_point now) {
  if (recent(state.red_sent, now)) return true;
  return health == Health::Yellow && recent(state.yellow_sent, now);
}

}  // namespace

std::string_view notify_on_name(NotifyOn setting) {
  switch (setting) {
    case NotifyOn::Yellow:
      return "yellow";
    case NotifyOn::Off:
      return "off";
    case NotifyOn::Red:
      break;
  }
  return "red";
}

std::optional<NotifyOn> parse_notify_on(std::string_view text) {
  for (NotifyOn setting : {NotifyOn::Red, NotifyOn::Yellow, NotifyOn::Off}) {
    if (text == notify_on_name(setting)) return setting;
  }
  return std::nullopt;
}

AlertStep step_alert(const AlertState& state, Health health, AlertClock::time_point now,
                     NotifyOn setting) {
  AlertStep step{.next = state};
  step.next.last = health;
  if (!state.last) return step;
  if (asks_for(setting, health) && entered(*state.last, health) && !quiet(state, health, now)) {
    step.next.shown = health;
    (health == Health::Red ? step.next.red_sent : step.next.yellow_sent) = now;
    step.action = AlertAction::Notify;
  } else if (state.shown && (*state.shown != health || !asks_for(setting, *state.shown))) {
    step.next.shown.reset();
    step.action = AlertAction::Withdraw;
  }
  return step;
}

}  // namespace quorvel
