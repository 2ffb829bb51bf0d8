/*
 * Drives step_alert through scripted sequences of health reads and checks the alert action each
 * read yields. Each case starts from a default AlertState and feeds its reads in order, at
 * whole-minute offsets from a fixed start. Each call's returned next state goes into the following
 * call, so that state is the only memory between reads. The cases fix the rules: the first read
 * never notifies, entering the set level notifies once and leaving it withdraws. A repeat or lower
 * notification within ten minutes of the last one stays quiet, while a Red after a Yellow
 * notification does not, and changing the NotifyOn setting withdraws or stays quiet. A second test
 * round-trips the setting names through the parser.
 */
#include "report/health_alert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using enum Health;
using Action = AlertAction;
constexpr auto N = AlertAction::None;
constexpr auto Notify = AlertAction::Notify;
constexpr auto Withdraw = AlertAction::Withdraw;

// One local read: its health, when (minutes after start) and the setting read with it.
struct Read {
  Health health;
  int minute;
  // These defaults let most reads in the table be written as just {health, minute}: the setting
  // stays Red, and a read with no stated action must produce none.
  NotifyOn setting = NotifyOn::Red;
  Action expected = N;
};

struct SequenceCase {
  const char* name;
  std::vector<Read> reads;
};

// Maps actions to words so that a failed EXPECT_EQ prints a readable name. None breaks out of the
// switch to the shared return.
std::string action_name(Action action) {
  switch (action) {
    case Action::Notify:
      return "notify";
    case Action::Withdraw:
      return "withdraw";
    case Action::None:
      break;
  }
  return "nothing";
}

TEST(StepAlert, NotifiesOnEnteringTheSetLevelWithdrawsOnLeavingAndStaysCalm) {
  const auto Y = NotifyOn::Yellow;
  const auto Off = NotifyOn::Off;
  // A {} setting keeps the default Red. The quiet time in numbers: after a notification at minute
  // 1, Red at 10 is 9 minutes later and stays silent, and Red at 12 is 11 minutes later and
  // notifies. In the case before, Red at 11 is exactly 10 minutes later and notifies too.
  const SequenceCase cases[] = {
      {"the first read never notifies, even Red", {{Red, 0}, {Red, 1}, {Red, 30}}},
      {"Green to Red notifies", {{Green, 0}, {Red, 1, {}, Notify}}},
      {"Yellow to Red notifies", {{Yellow, 0}, {Red, 1, {}, Notify}}},
      {"Grey to Red notifies", {{Grey, 0}, {Red, 1, {}, Notify}}},
      {"staying Red notifies once", {{Green, 0}, {Red, 1, {}, Notify}, {Red, 2}, {Red, 60}}},
      {"leaving Red withdraws, once, with no second notification",
       {{Green, 0}, {Red, 1, {}, Notify}, {Green, 2, {}, Withdraw}, {Green, 3}}},
      {"leaving Red for Grey withdraws",
       {{Green, 0}, {Red, 1, {}, Notify}, {Grey, 2, {}, Withdraw}}},
      {"Red to Yellow to Red within 10 minutes notifies once",
       {{Green, 0},
        {Red, 1, {}, Notify},
        {Yellow, 3, {}, Withdraw},
        {Red, 5},
        {Yellow, 7},
        {Red, 10}}},
      {"a new fall into Red after the quiet time notifies again",
       {{Green, 0}, {Red, 1, {}, Notify}, {Green, 5, {}, Withdraw}, {Red, 11, {}, Notify}}},
      {"the quiet time counts from the notification, not from leaving Red",
       {{Green, 0},
        {Red, 1, {}, Notify},
        {Green, 10, {}, Withdraw},
        {Red, 10, {}, N},
        {Green, 11},
        {Red, 12, {}, Notify}}},
      {"after a Red first read, the next fall into Red notifies",
       {{Red, 0}, {Green, 1}, {Red, 2, {}, Notify}}},
      {"\"red\" ignores Yellow", {{Green, 0}, {Yellow, 1}, {Green, 2}}},
      {"\"yellow\" notifies on Green to Yellow",
       {{Green, 0, Y}, {Yellow, 1, Y, Notify}, {Green, 2, Y, Withdraw}}},
      {"\"yellow\" does not notify on Grey to Yellow or Red to Yellow",
       {{Grey, 0, Y}, {Yellow, 1, Y}, {Red, 2, Y, Notify}, {Yellow, 3, Y, Withdraw}}},
      {"\"yellow\" then Red replaces the Yellow notification",
       {{Green, 0, Y}, {Yellow, 1, Y, Notify}, {Red, 2, Y, Notify}, {Green, 3, Y, Withdraw}}},
      {"Yellow within 10 minutes of a Red notification is quiet; Red after Yellow is not",
       {{Green, 0, Y},
        {Red, 1, Y, Notify},
        {Green, 2, Y, Withdraw},
        {Yellow, 3, Y, N},
        {Green, 4, Y},
        {Yellow, 12, Y, Notify},
        {Red, 13, Y, Notify}}},
      {"\"off\" never notifies", {{Green, 0, Off}, {Red, 1, Off}, {Green, 2, Off}, {Red, 30, Off}}},
      {"turning it off withdraws the one shown",
       {{Green, 0}, {Red, 1, {}, Notify}, {Red, 2, Off, Withdraw}, {Red, 3, Off}}},
      {"from \"yellow\" to \"red\" withdraws a Yellow one",
       {{Green, 0, Y}, {Yellow, 1, Y, Notify}, {Yellow, 2, {}, Withdraw}}},
      {"turning it on while Red does not notify", {{Green, 0, Off}, {Red, 1, Off}, {Red, 2}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    AlertState state;
    // Each read's minute is added to this one start, so the gaps between reads are exact whole
    // minutes.
    const AlertClock::time_point start{};
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Read& read = c.reads[i];
      SCOPED_TRACE("read " + std::to_string(i));
      const AlertStep step =
          step_alert(state, read.health, start + std::chrono::minutes(read.minute), read.setting);
      EXPECT_EQ(action_name(step.action), action_name(read.expected));
      // Every step records the read health as last, whatever the action; the next read's change is
      // judged against it.
      EXPECT_EQ(step.next.last, read.health);
      // On Notify the shown level must be the read's own health, which is how a Red replaces a
      // shown Yellow. On Withdraw nothing may stay shown. With no action, shown is not checked.
      if (step.action == Notify) {
        EXPECT_EQ(step.next.shown, read.health);
      } else if (step.action == Withdraw) {
        EXPECT_FALSE(step.next.shown.has_value());
      }
      // Without carrying next forward, every read would start from the default state again.
      state = step.next;
    }
  }
}

TEST(NotifyOnNames, ReadBackAndRefuseAnythingElse) {
  // Every setting's name must parse back to that same setting.
  for (NotifyOn setting : {NotifyOn::Red, NotifyOn::Yellow, NotifyOn::Off}) {
    EXPECT_EQ(parse_notify_on(notify_on_name(setting)), setting);
  }
  // Parsing is exact: a different case, spaces on either side, empty text and other words are all
  // refused.
  for (const char* text : {"", "Red", "RED", " red", "red ", "none", "false", "green"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_notify_on(text).has_value());
  }
}

}  // namespace
}  // namespace quorvel
