// A watcher running on a thread of the test, and a log of the refreshes it asks for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "presence/watcher.hpp"

namespace quorvel::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous upper bound for anything expected to happen; only a failing test waits this long.
inline constexpr auto kPatience = 20s;

class RefreshLog {
 public:
  std::function<void()> callback() {
    return [this] {
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex_);
        times_.push_back(Clock::now());
        n = times_.size();
      }
      changed_.notify_all();
      if (during_) during_(n);
    };
  }

  // Runs on the watcher thread inside refresh number n (1-based), before it returns.
  void set_during(std::function<void(std::size_t)> during) { during_ = std::move(during); }

  // True once at least n refreshes happened.
  bool wait_for(std::size_t n, Clock::duration limit = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return times_.size() >= n; });
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return times_.size();
  }

  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: appended on the watcher thread, read by the test.
  std::vector<Clock::time_point> times_;
  // Set before the watcher starts; read on the watcher thread only.
  std::function<void(std::size_t)> during_;
};

// Declare after the log it writes to: stopping joins the watcher before the log goes away.
class WatcherRun {
 public:
  WatcherRun(std::filesystem::path dir, RefreshLog& log, PresenceTiming timing)
      : thread_([dir = std::move(dir), refresh = log.callback(), timing](std::stop_token stop) {
          run_presence_watcher(dir, refresh, timing, stop);
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace quorvel::test
