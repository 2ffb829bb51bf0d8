// The presence watcher at its real timing: CPU time and wake-ups of its two threads while the
// folder is quiet, then a storm of 10,000 file changes within 10 s and the refreshes it causes.
// Run: build-*/presence_bench [idle seconds, default 5]
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presence/watcher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ThreadUse {
  double cpu_ms = 0;
  long switches = 0;  // voluntary and involuntary context switches: each is a wake-up or more
};

ThreadUse thread_use(long tid) {
  ThreadUse use;
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  double ns = 0;
  if (schedstat >> ns) use.cpu_ms = ns / 1e6;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream in(line);
    std::string key;
    long value = 0;
    if (in >> key >> value && key.find("ctxt_switches") != std::string::npos) use.switches += value;
  }
  return use;
}

std::set<long> task_ids() {
  std::set<long> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    ids.insert(std::stol(entry.path().filename().string()));
  }
  return ids;
}

// Refresh calls: their times and the thread they ran on (the watcher thread).
struct Refreshes {
  std::mutex mutex;
  // Guarded by mutex; appended by the watcher thread, read by main.
  std::vector<Clock::time_point> times;
  std::atomic<long> watcher_tid{0};

  void record() {
    watcher_tid = static_cast<long>(::syscall(SYS_gettid));
    std::lock_guard lock(mutex);
    times.push_back(Clock::now());
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return times.size();
  }
};

void print_use(const char* phase, const char* name, ThreadUse before, ThreadUse after) {
  std::printf("%-6s %-9s cpu %8.3f ms   context switches %ld\n", phase, name,
              after.cpu_ms - before.cpu_ms, after.switches - before.switches);
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/quorvel-presence-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path dir = root / "presence";

  Refreshes refreshes;
  const auto before_start = task_ids();
  std::jthread watcher([&](std::stop_token stop) {
    quorvel::run_presence_watcher(
        dir, [&] { refreshes.record(); }, {}, stop);
  });
  while (refreshes.count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long notifier_tid = 0;
  for (long id : task_ids()) {
    if (!before_start.contains(id) && id != refreshes.watcher_tid) notifier_tid = id;
  }
  const long watcher_tid = refreshes.watcher_tid;

  const ThreadUse idle_w0 = thread_use(watcher_tid), idle_n0 = thread_use(notifier_tid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const ThreadUse idle_w1 = thread_use(watcher_tid), idle_n1 = thread_use(notifier_tid);
  std::printf("idle for %d s:\n", idle_seconds);
  print_use("idle", "watcher", idle_w0, idle_w1);
  print_use("idle", "notifier", idle_n0, idle_n1);

  // 10,000 appends spread evenly over 9.9 s, across 50 files opened beforehand.
  constexpr int kChanges = 10000, kFiles = 50;
  std::vector<int> fds;
  for (int i = 0; i < kFiles; ++i) {
    fds.push_back(
        ::open((dir / ("s" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let the creations' burst pass
  const std::size_t refreshes_before = refreshes.count();
  const ThreadUse storm_w0 = thread_use(watcher_tid), storm_n0 = thread_use(notifier_tid);
  const auto start = Clock::now();
  const auto spacing = std::chrono::microseconds(990);
  for (int i = 0; i < kChanges; ++i) {
    std::this_thread::sleep_until(start + spacing * i);
    [[maybe_unused]] ssize_t n = ::write(fds[static_cast<std::size_t>(i % kFiles)], "x", 1);
  }
  const double storm_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // quiet time and more
  const ThreadUse storm_w1 = thread_use(watcher_tid), storm_n1 = thread_use(notifier_tid);

  std::printf("storm: %d changes in %.2f s -> %zu refreshes at", kChanges, storm_s,
              refreshes.count() - refreshes_before);
  {
    std::lock_guard lock(refreshes.mutex);
    for (std::size_t i = refreshes_before; i < refreshes.times.size(); ++i) {
      std::printf(" %.2f s", std::chrono::duration<double>(refreshes.times[i] - start).count());
    }
  }
  std::printf("\n");
  print_use("storm", "watcher", storm_w0, storm_w1);
  print_use("storm", "notifier", storm_n0, storm_n1);

  for (int fd : fds) ::close(fd);
  watcher.request_stop();
  watcher.join();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return refreshes.count() - refreshes_before <= 3 ? 0 : 1;
}
