// Which changes refresh, and how bursts of them fold into refreshes, through a real inotify.
// Most cases use short injected timings; one runs at the real 1.5 s / 5 s. Timing assertions
// are lower bounds (a slow machine only makes things later); "no refresh" is checked after
// several quiet times have passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "presence/watcher_harness.hpp"
#include "presence/watcher.hpp"
#include "support/test_env.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Clock;

constexpr PresenceTiming kShort{150ms, 600ms};

void append(const fs::path& file, const std::string& text = "x") {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class PresenceBursts : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_); }

  // Starts watching; returns once the first refresh says the watch is in place.
  void start(PresenceTiming timing = kShort) {
    run_.emplace(dir_, log_, timing);
    ASSERT_TRUE(log_.wait_for(1)) << "the first refresh";
  }

  // Lets several quiet times pass, then expects exactly `refreshes` so far.
  void expect_settled_at(std::size_t refreshes) {
    std::this_thread::sleep_for(kShort.quiet * 6);
    EXPECT_EQ(log_.count(), refreshes);
  }

  test::TempDir tmp_;
  const fs::path dir_ = tmp_ / "presence";
  test::RefreshLog log_;
  std::optional<test::WatcherRun> run_;  // last: stopped before the log goes
};

// One change of each qualifying kind: one refresh, at least the quiet time after it.
TEST_F(PresenceBursts, EachKindOfChangeRefreshesOnce) {
  struct Case {
    const char* name;
    // Both get the presence folder and a folder outside it.
    std::function<void(const fs::path&, const fs::path&)> setup, change;
  };
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const auto make_entry = [](const fs::path& dir, const fs::path&) { append(dir / "s.json"); };
  const Case cases[] = {
      {"create a file", nothing, [](auto& d, auto&) { append(d / "s.json"); }},
      {"write to a file", make_entry, [](auto& d, auto&) { append(d / "s.json", "more"); }},
      {"change attributes", make_entry,
       [](auto& d, auto&) { fs::permissions(d / "s.json", fs::perms::owner_read); }},
      {"rename inside", make_entry, [](auto& d, auto&) { fs::rename(d / "s.json", d / "t"); }},
      {"move out", make_entry, [](auto& d, auto& o) { fs::rename(d / "s.json", o / "s"); }},
      {"move in", [](auto&, auto& o) { append(o / "s"); },
       [](auto& d, auto& o) { fs::rename(o / "s", d / "s.json"); }},
      {"delete a file", make_entry, [](auto& d, auto&) { fs::remove(d / "s.json"); }},
      {"create a subfolder", nothing, [](auto& d, auto&) { fs::create_directory(d / "sub"); }},
      {"remove a subfolder", [](auto& d, auto&) { fs::create_directory(d / "sub"); },
       [](auto& d, auto&) { fs::remove(d / "sub"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dir = tmp / "presence", outside = tmp / "outside";
    fs::create_directory(dir);
    fs::create_directory(outside);
    c.setup(dir, outside);
    test::RefreshLog log;
    test::WatcherRun run(dir, log, kShort);
    ASSERT_TRUE(log.wait_for(1));
    const auto changed_at = Clock::now();
    c.change(dir, outside);
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_GE(log.times()[1] - changed_at, kShort.quiet);
    std::this_thread::sleep_for(kShort.quiet * 6);
    EXPECT_EQ(log.count(), 2u);
  }
}

TEST_F(PresenceBursts, OpeningReadingAndClosingNeverRefresh) {
  append(dir_ / "s.json", "{}");
  start();
  for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    const int fd = ::open((dir_ / "s.json").c_str(), flags);
    ASSERT_GE(fd, 0);
    char buffer[8];
    if (flags != O_WRONLY) {
      EXPECT_EQ(::read(fd, buffer, sizeof buffer), 2);
    }
    ::close(fd);
  }
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
  }
  expect_settled_at(1);
}

TEST_F(PresenceBursts, ChangesInsideASubfolderNeverRefresh) {
  fs::create_directory(dir_ / "sub");
  append(dir_ / "sub/old.json");
  start();
  append(dir_ / "sub/new.json");
  append(dir_ / "sub/old.json", "more");
  fs::rename(dir_ / "sub/new.json", dir_ / "sub/renamed.json");
  fs::remove(dir_ / "sub/old.json");
  fs::create_directory(dir_ / "sub/deeper");
  expect_settled_at(1);
}

// The watch goes with the folder: later changes are not seen, even in a folder made anew.
TEST_F(PresenceBursts, DeletingTheFolderRefreshesOnceThenNever) {
  append(dir_ / "s.json");
  start();
  fs::remove_all(dir_);
  ASSERT_TRUE(log_.wait_for(2));
  expect_settled_at(2);
  fs::create_directory(dir_);
  append(dir_ / "s.json");
  expect_settled_at(2);
}

// Renamed away, or replaced by another folder renamed onto its path: the watch stays with the
// old folder, so that change refreshes once and the folder now at the path is not watched.
TEST_F(PresenceBursts, RenamingTheFolderAwayOrReplacingItRefreshesOnceThenNotTheNewFolder) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "renamed away");
    test::TempDir tmp;
    const fs::path dir = tmp / "presence";
    test::RefreshLog log;
    test::WatcherRun run(dir, log, kShort);
    ASSERT_TRUE(log.wait_for(1));
    if (replaced) {
      fs::create_directory(tmp / "fresh");
      fs::rename(tmp / "fresh", dir);
    } else {
      fs::rename(dir, tmp / "away");
      fs::create_directory(dir);
    }
    ASSERT_TRUE(log.wait_for(2));
    append(dir / "s.json");
    std::this_thread::sleep_for(kShort.quiet * 6);
    EXPECT_EQ(log.count(), 2u);
  }
}

// A refresh that throws ends that refresh with a line on stderr; the watcher goes on.
TEST_F(PresenceBursts, ARefreshThatThrowsIsReportedAndTheWatcherGoesOn) {
  log_.set_during([](std::size_t n) {
    if (n == 1) throw std::runtime_error("first refresh broke");
    if (n == 2) throw 42;
  });
  testing::internal::CaptureStderr();
  start();
  append(dir_ / "a.json");
  ASSERT_TRUE(log_.wait_for(2));
  append(dir_ / "b.json");
  ASSERT_TRUE(log_.wait_for(3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tray: internal error: first refresh broke\n"
            "tray: internal error: unknown exception\n");
}

// A steady stream folds into refreshes at least the burst limit apart; the count stays within
// one of stream / limit. The writer's gaps stay far below the quiet time.
TEST_F(PresenceBursts, SteadyStreamRefreshesOncePerBurstLimit) {
  constexpr PresenceTiming timing{400ms, 1200ms};
  start(timing);
  const auto stream_start = Clock::now();
  const auto stream_length = 4200ms;
  auto last_write = stream_start;
  for (int i = 0; Clock::now() - stream_start < stream_length; ++i) {
    append(dir_ / ("s" + std::to_string(i % 5)));
    last_write = Clock::now();
    std::this_thread::sleep_for(10ms);
  }
  const auto stream_end = Clock::now();
  std::this_thread::sleep_for(timing.quiet * 4);
  const auto times = log_.times();

  std::vector<Clock::time_point> during;  // refreshes of bursts that the stream kept going
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] < stream_end) during.push_back(times[i]);
  }
  ASSERT_FALSE(during.empty());
  EXPECT_GE(during.front() - stream_start, timing.burst_limit);
  for (std::size_t i = 1; i < during.size(); ++i) {
    EXPECT_GE(during[i] - during[i - 1], timing.burst_limit) << "refresh " << i;
  }
  EXPECT_GE(during.size(), 2u);
  EXPECT_LE(during.size(), 4u);
  EXPECT_GE(times.back(), last_write) << "the stream's last changes are refreshed";
  EXPECT_LE(times.size() - 1 - during.size(), 1u) << "at most one refresh after the stream";
}

// Signals that arrive while a refresh runs stay queued and bring exactly one more refresh;
// the first refresh is no exception.
TEST_F(PresenceBursts, ChangeDuringARefreshBringsOneMore) {
  for (const std::size_t refresh : {1u, 2u}) {
    SCOPED_TRACE(refresh == 1 ? "during the first refresh" : "during a burst's refresh");
    test::TempDir tmp;
    const fs::path dir = tmp / "presence";
    test::RefreshLog log;
    log.set_during([&](std::size_t n) {
      if (n != refresh) return;
      append(dir / "during.json");
      append(dir / "during.json", "more");
      std::this_thread::sleep_for(kShort.quiet * 2);
    });
    test::WatcherRun run(dir, log, kShort);
    ASSERT_TRUE(log.wait_for(1));
    if (refresh == 2) append(dir / "s.json");
    ASSERT_TRUE(log.wait_for(refresh + 1));
    std::this_thread::sleep_for(kShort.quiet * 6);
    EXPECT_EQ(log.count(), refresh + 1);
  }
}

// The real constants: one write, one refresh no sooner than 1.5 s later, and no other.
TEST_F(PresenceBursts, RealTimingRefreshesOneAndAHalfSecondsAfterAWrite) {
  start(PresenceTiming{});
  const auto written_at = Clock::now();
  append(dir_ / "s.json");
  ASSERT_TRUE(log_.wait_for(2));
  EXPECT_GE(log_.times()[1] - written_at, 1500ms);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(log_.count(), 2u);
}

}  // namespace
}  // namespace quorvel
