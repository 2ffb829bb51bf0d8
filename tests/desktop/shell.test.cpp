// The shell's logic with a real GLib main loop, real threads and the stand-in CLI, but no
// display: the tray step of a read, the event of a refresh, the task pool, command arguments
// and the checks that keep the bridge to the app's own page.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/commands.hpp"
#include "shell/config.hpp"
#include "shell/platform/task_pool.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/platform/web_window.hpp"
#include "shell/tray/images.hpp"
#include "shell/tray_icon.hpp"
#include "support/test_env.hpp"

namespace quorvel {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Runs `work` on a thread of its own while this (the UI) thread runs the main loop, as the
// application does; returns once `work` has returned.
template <class Work>
void on_worker(Work work) {
  // Marks this thread as the UI thread. The worker's `post_to_ui` then lands in the loop below,
  // and the backends' `on_ui_thread()` checks hold here and nowhere else.
  mark_ui_thread();
  // Set only by the closure posted back after `work` returns, so the loop below spins until `work`
  // and that hand-off are both through.
  std::atomic<bool> done = false;
  // Captures by reference: `work`, `done` and everything the test lambda refers to must outlive
  // the thread, which the `join` below ensures.
  std::thread worker([&] {
    work();
    post_to_ui([&] { done = true; });
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // Joined after the loop: when `done` flips, the worker may still be on its way out of
  // `post_to_ui`.
  worker.join();
}

// What the recording backend was asked to do, in call order. `all_on_ui_thread` starts true and
// falls to false for good at the first call made off the UI thread.
struct Recorded {
  std::vector<TrayIcon> icons;
  std::vector<std::string> tooltips;
  bool all_on_ui_thread = true;
};

// A `TrayBackend` that records instead of drawing, so tray tests need no display. It keeps a
// reference, so the `Recorded` it writes to must outlive every `TrayHandle` that shares it.
class RecordingBackend : public TrayBackend {
 public:
  explicit RecordingBackend(Recorded& out) : out_(out) {}
  void set_icon(const TrayIcon& icon) override {
    // Accumulated with `&&`: one off-thread call anywhere makes the final check fail, even if
    // later calls are on the UI thread.
    out_.all_on_ui_thread = out_.all_on_ui_thread && on_ui_thread();
    out_.icons.push_back(icon);
  }
  void set_tooltip(const std::string& text) override {
    out_.all_on_ui_thread = out_.all_on_ui_thread && on_ui_thread();
    out_.tooltips.push_back(text);
  }

 private:
  Recorded& out_;
};

// An agent with a fixed id. `std::nullopt` leaves a count absent, which the tooltip cases treat
// differently from an explicit 0.
Agent agent(std::optional<std::uint64_t> live_count, std::optional<std::uint64_t> processes) {
  Agent a;
  a.id = "claude-code";
  a.live_count = live_count;
  a.live_process_count = processes;
  return a;
}

// A result with a report and the given health set directly; `error` stays unset, so only the
// failed case below carries one.
AgentsResult result_with(Health health, List<Agent> agents) {
  AgentsResult r;
  r.health = health;
  r.report.emplace();
  r.report->schema = "quorvel.agents/v1";
  r.report->agents = std::move(agents);
  return r;
}

// The tooltip is the health's text plus the agent count. A live count is appended only when it is
// above zero, with "agent" singular for one. Each agent's live figure is `live_count` unless
// absent or 0, then `live_process_count`.
TEST(TrayTooltip, CountsAgentsAndLiveSessions) {
  AgentsResult failed;  // red, no report
  failed.error = "Quorvel CLI was not found.";
  struct Case {
    const char* name;
    AgentsResult result;
    std::string tooltip;
  } cases[] = {
      {"green, three agents, two live",
       result_with(Health::Green, {agent(1, std::nullopt), agent(std::nullopt, 1), agent(0, 0)}),
       "Quorvel \u00b7 Memory present & fresh (3 agents \u00b7 2 live)"},
      {"yellow, one agent, none live", result_with(Health::Yellow, {agent(std::nullopt, 0)}),
       "Quorvel \u00b7 Usable; attention warranted (1 agent)"},
      {"red without report", failed, "Quorvel \u00b7 Can't read memory (0 agents)"},
      {"grey, empty list", result_with(Health::Grey, {}),
       "Quorvel \u00b7 No agents published yet (0 agents)"},
      {"live_count 0 falls back to processes", result_with(Health::Green, {agent(0, 2)}),
       "Quorvel \u00b7 Memory present & fresh (1 agent \u00b7 2 live)"},
      {"live_count wins over processes", result_with(Health::Green, {agent(3, 5)}),
       "Quorvel \u00b7 Memory present & fresh (1 agent \u00b7 3 live)"},
  };
  // Worked through the first case: agent(1, none) gives 1, agent(none, 1) falls back to 1, and
  // agent(0, 0) gives 0. That is 3 agents and 2 live.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_tooltip(c.result), c.tooltip);
  }
}

// Keeps the stored order, so comparisons below also check that sizes come smallest first.
std::vector<int> widths_of(const TrayIcon& icon) {
  std::vector<int> widths;
  for (const Picture& picture : icon.pictures) widths.push_back(picture.width);
  return widths;
}

// Every health's PNG set must decode to the same six square sizes. Each picture is RGBA at 4 bytes
// a pixel, e.g. a 16 px picture holds 16·16·4 = 1024 bytes.
TEST(TrayImages, EachHealthHasEverySizeAndEachDecodes) {
  for (Health health : {Health::Grey, Health::Green, Health::Yellow, Health::Red}) {
    auto icon = decode_tray_icon(tray_icon_pngs(health));
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(widths_of(*icon), (std::vector<int>{16, 22, 24, 32, 48, 64}));
    for (const Picture& picture : icon->pictures) {
      EXPECT_EQ(picture.height, picture.width);
      EXPECT_EQ(picture.rgba.size(), static_cast<std::size_t>(picture.width * picture.width) * 4);
    }
  }
  // Empty input and a file that starts like a PNG but stops short both fail rather than yielding a
  // partial picture.
  EXPECT_FALSE(decode_png(""));
  EXPECT_FALSE(decode_png("\x89PNG\r\n\x1a\n truncated"));
  // A set fails as a whole: no pictures, or one bad member beside a good one, gives no icon.
  EXPECT_FALSE(decode_tray_icon({}));
  EXPECT_FALSE(decode_tray_icon({tray_image_png(Health::Red, 16), "not a png"}));
}

// `nearest_picture` takes the width with the smallest distance to the asked size. On a tie the
// larger wins: 19 is 3 from both 16 and 22, so 22. Sizes beyond either end clamp to 16 or 64.
TEST(TrayImages, TheNearestSizeServesATrayOfAnySize) {
  const TrayIcon icon = *decode_tray_icon(tray_icon_pngs(Health::Green));
  const struct {
    int size;
    int width;
  } cases[] = {{1, 16},  {18, 16}, {19, 22}, {20, 22}, {23, 24},
               {28, 32}, {40, 48}, {56, 64}, {500, 64}};  // 19: a tie, the larger wins
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Picture* nearest = nearest_picture(icon.pictures, c.size);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(nearest->width, c.width);
  }
  // An empty picture list has no nearest picture: the caller gets a null pointer and must check
  // it.
  EXPECT_EQ(nearest_picture({}, 32), nullptr);
}

// `show` from a worker hands both settings to the UI thread and waits for them. The worker's own
// check of the tooltip count therefore already sees the result.
TEST(ApplyToTray, SetsIconAndTooltipOnTheUiThreadWhileTheWorkerWaits) {
  Recorded recorded;
  TrayHandle tray(std::make_shared<RecordingBackend>(recorded));
  AgentsResult green = result_with(Health::Green, {agent(1, std::nullopt)});
  on_worker([&] {
    // `health_icon` takes the health and a function from health to PNG bytes; the next test swaps
    // that function for a faulty one.
    tray.show(health_icon(green.health, tray_icon_pngs), tray_tooltip(green));
    // Waited for: both are done when the worker goes on.
    EXPECT_EQ(recorded.tooltips.size(), 1u);
  });

  // Exactly one icon, equal to a fresh decode of the green set: no extra or partial sets went out.
  ASSERT_EQ(recorded.icons.size(), 1u);
  EXPECT_EQ(recorded.icons[0], *decode_tray_icon(tray_icon_pngs(Health::Green)));
  EXPECT_EQ(
      recorded.tooltips,
      std::vector<std::string>{"Quorvel \u00b7 Memory present & fresh (1 agent \u00b7 1 live)"});
  EXPECT_TRUE(recorded.all_on_ui_thread);
}

// One size that does not decode spoils the set: the others do not go out alone.
TEST(ApplyToTray, AnImageThatDoesNotDecodeKeepsTheIconAndStillSetsTheTooltip) {
  Recorded recorded;
  TrayHandle tray(std::make_shared<RecordingBackend>(recorded));
  // Captured before the worker starts, so the decode diagnostic written during `show` lands in the
  // capture.
  testing::internal::CaptureStderr();
  on_worker([&] {
    tray.show(
        health_icon(Health::Yellow,
                    [](Health health) {
                      return std::vector<std::string>{tray_image_png(health, 16), "not a png"};
                    }),
        tray_tooltip(result_with(Health::Yellow, {})));
  });
  std::string diagnostics = testing::internal::GetCapturedStderr();

  // No icon at all, although the 16 px image on its own would decode: the backend keeps whatever
  // icon it had.
  EXPECT_TRUE(recorded.icons.empty());
  EXPECT_EQ(recorded.tooltips.size(), 1u);
  EXPECT_TRUE(diagnostics.starts_with("tray: failed to decode icon for Yellow: ")) << diagnostics;
  // The diagnostic is a single line: its first newline is its last character.
  EXPECT_EQ(diagnostics.find('\n'), diagnostics.size() - 1) << diagnostics;
}

// Searching resumes after the inserted text, so a `to` that contains `from` cannot be matched
// again and loop forever.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// The colour at the top of the 32 px image's status badge, below the centre of its lower-right
// quarter: the badge's own colour in every state (icons/tray-green.png).
std::array<std::uint8_t, 4> badge_of(const TrayIcon& icon) {
  // The 32 px picture only: with any other width the fixed offset below would point elsewhere.
  const Picture* picture = nearest_picture(icon.pictures, 32);
  if (!picture || picture->width != 32) return {};
  // Row 18, column 24, at 4 bytes a pixel: (18·32 + 24)·4 = 2400, the red byte of that pixel.
  const std::size_t at = (18u * 32u + 24u) * 4u;
  // Guards against a short buffer, returning a value-initialised array instead of reading past the
  // end.
  if (picture->rgba.size() < at + 4) return {};
  return {picture->rgba[at], picture->rgba[at + 1], picture->rgba[at + 2], picture->rgba[at + 3]};
}

// Reads through the stand-in CLI on fixed data (no relative dates, no agent the process count
// touches): one agent live by its process count, so the read is Green on any day.
class Reads : public testing::Test {
 protected:
  // Members are built in declaration order, so every variable below is set before `shell` and
  // `tray` are constructed. They are restored only after those two are destroyed.
  TempDir home;
  TempDir log_dir;
  ScopedEnv cli{"QUORVEL_CLI", QUORVEL_STANDIN};
  ScopedEnv data{"QUORVEL_STANDIN_DATA", QUORVEL_FIXTURES "/reads"};
  ScopedEnv quorvel_home{"QUORVEL_HOME", home.path().string()};
  ScopedEnv log{"QUORVEL_STANDIN_LOG", (log_dir / "cli.log").string()};
  Application shell{shell_config(false)};
  Tray tray{shell, {}, {}};
  Recorded recorded;

  // The tray's icon slot starts empty; reads reach the backend only after this store.
  void store_tray() { tray.icon.store(TrayHandle(std::make_shared<RecordingBackend>(recorded))); }
};

// Three reads in turn: local before the store, federated after it, then local after it. Only the
// last may change the tray.
TEST_F(Reads, OnlyLocalReadsWithAStoredTrayTouchTheTray) {
  AgentsResult local, federated;
  on_worker([&] { local = read_and_apply(tray, Scope::Local); });  // slot still empty
  EXPECT_TRUE(recorded.tooltips.empty());

  store_tray();
  on_worker([&] { federated = read_and_apply(tray, Scope::Federated); });
  EXPECT_TRUE(recorded.tooltips.empty());
  EXPECT_EQ(federated.command, QUORVEL_STANDIN " agents --json --federated");

  on_worker([&] { local = read_and_apply(tray, Scope::Local); });
  const std::string green = "Quorvel \u00b7 Memory present & fresh (3 agents \u00b7 1 live)";
  EXPECT_EQ(recorded.tooltips, std::vector<std::string>{green});
  ASSERT_EQ(recorded.icons.size(), 1u);
  EXPECT_EQ(widths_of(recorded.icons[0]), (std::vector<int>{16, 22, 24, 32, 48, 64}));
  // A pixel of the badge must match the green image's, showing the health chosen was Green.
  EXPECT_EQ(badge_of(recorded.icons[0]), (std::array<std::uint8_t, 4>{79, 107, 80, 255}));
}

// `refresh_and_broadcast` performs a local read, applies it to the tray and sends its result as
// one event to the shell's listeners.
TEST_F(Reads, RefreshSendsTheLocalResultAsTheEvent) {
  std::vector<std::pair<std::string, std::string>> events;
  shell.add_event_listener(
      [&](const std::string& event, const std::string& json) { events.emplace_back(event, json); });
  store_tray();
  on_worker([&] { refresh_and_broadcast(tray); });
  // The event is queued behind the refresh's own hand-offs; run what is queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  // One event per refresh, even though the read also updated the tray.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "agents-refreshed");
  EXPECT_EQ(events[0].second, replace_all(test::read_file(QUORVEL_FIXTURES "/reads/event.json"),
                                          "{cli}", QUORVEL_STANDIN));
  // The same refresh set the tooltip once.
  EXPECT_EQ(recorded.tooltips.size(), 1u);
}

// With four workers the second job must start while the first is still blocked. A single worker,
// or a queue per job, would hang here.
TEST(TaskPool, AHeldJobDoesNotHoldUpTheNext) {
  TaskPool pool(4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  pool.submit([released] { released.wait(); });
  pool.submit([&] { second_ran.set_value(); });
  // Would hang (and time the test out) if the second job queued behind the first.
  second_ran.get_future().wait();
  // Released last, so the blocked job can return before the pool goes out of scope.
  release.set_value();
}

// `run_blocking` runs the job on the pool and hands its outcome to the callback on the UI thread.
// A thrown exception arrives as an error carrying its message.
TEST(TaskPool, OutcomesComeBackOnTheUiThread) {
  mark_ui_thread();
  TaskPool pool;
  std::vector<std::string> outcomes;
  bool ui_thread_only = true;
  auto collect = [&](std::expected<int, std::string> outcome) {
    ui_thread_only = ui_thread_only && on_ui_thread();
    outcomes.push_back(outcome ? std::to_string(*outcome) : "failed: " + outcome.error());
  };
  run_blocking<int>(
      pool, [] { return 7; }, collect);
  run_blocking<int>(
      pool, []() -> int { throw std::runtime_error("boom"); }, collect);
  while (outcomes.size() < 2) g_main_context_iteration(nullptr, TRUE);

  // Sorted because the two jobs run concurrently and may finish in either order.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"7", "failed: boom"}));
  EXPECT_TRUE(ui_thread_only);
}

// A failed task yields a Red result with no report and empty command, path and resolution fields.
// Its text names the scope for reads and "read" or "write" for the roster.
TEST(TaskFailureReplies, NameTheScopeOrTheDirection) {
  AgentsResult local = agents_task_failed(Scope::Local, "boom");
  EXPECT_EQ(local.health, Health::Red);
  EXPECT_EQ(local.report, std::nullopt);
  EXPECT_EQ(local.error, "Quorvel local read task failed: boom");
  EXPECT_EQ(local.command + local.cli_path + local.cli_resolved_via, "");
  EXPECT_EQ(agents_task_failed(Scope::Federated, "boom").error,
            "Quorvel federated read task failed: boom");
  EXPECT_EQ(roster_read_task_failed("boom"),
            (RosterResult{std::nullopt, "roster read task failed: boom"}));
  EXPECT_EQ(roster_change_task_failed("boom"),
            (RosterResult{std::nullopt, "roster write task failed: boom"}));
}

// Key order and extra keys do not matter, and the id's form is not checked at this step. An
// embedded NUL survives into a 3-byte id.
TEST(CommandArgs, AgentChangeNeedsATextIdAndABooleanEnabled) {
  const std::string missing_id = "set_agent_enabled: missing argument agentId";
  const std::string missing_enabled = "set_agent_enabled: missing argument enabled";
  struct Case {
    const char* json;
    std::expected<AgentChange, std::string> expected;
  } cases[] = {
      {R"({"agentId":"claude-code","enabled":true})", AgentChange{"claude-code", true}},
      {R"({"enabled":false,"agentId":"x","extra":[1]})", AgentChange{"x", false}},
      {R"({"agentId":"Not Valid","enabled":true})",
       AgentChange{"Not Valid", true}},  // checked later
      {R"({"agentId":"a\u0000b","enabled":true})", AgentChange{std::string("a\0b", 3), true}},
      {R"({"agentId":"x"})", std::unexpected(missing_enabled)},
      {R"({"agentId":"x","enabled":"true"})",
       std::unexpected("set_agent_enabled: argument enabled must be a boolean")},
      {R"({"agentId":"x","enabled":1})",
       std::unexpected("set_agent_enabled: argument enabled must be a boolean")},
      {R"({"agentId":7,"enabled":true})",
       std::unexpected("set_agent_enabled: argument agentId must be a text")},
      {R"({"AgentId":"x","enabled":true})", std::unexpected(missing_id)},
      {"null", std::unexpected(missing_id)},
      {"[]", std::unexpected(missing_id)},
  };
  // Keys match exactly by case, so "AgentId" counts as missing. JSON that is not an object reports
  // the id as missing first. A present key of the wrong type gets its own message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_agent_change(c.json), c.expected);
  }
}

// Only index.html under the quorvel scheme and the app host counts. Query and fragment are
// ignored, and the scheme is compared without case. Other paths that may exist, other hosts and
// other schemes are all refused.
TEST(OwnPage, OnlyTheAppsOwnPageCounts) {
  struct Case {
    const char* uri;
    bool own_page;
  } cases[] = {
      {"quorvel://app/index.html", true},
      {"quorvel://app/index.html?x=1#top", true},
      {"quorvel://app/missing.html", false},
      {"quorvel://app/fonts/README.md", false},
      {"quorvel://other/index.html", false},
      {"QUORVEL://app/index.html", true},  // schemes compare without case
      {"https://app/index.html", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"file:///index.html", false},
      {"not a uri", false},
  };
  // The last case shows that text which does not parse as a URI is simply not the own page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_own_page_uri(c.uri), c.own_page);
  }
}

}  // namespace
}  // namespace quorvel
