#include "shell/platform/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/run_guarded.hpp"

namespace quorvel {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  // All guarded by `mutex`. `jobs` is filled by submit and drained by the workers;
  // `threads` counts live workers, `idle` those waiting for a job; `stopping` is set once
  // by the destructor.
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void work_loop(std::shared_ptr<TaskPool::Shared> shared, std::chrono::milliseconds idle_timeout) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->wake.wait_for(lock, idle_timeout,
                          [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->idle;
    if (shared->jobs.empty()) break;  // idle too long, or the pool is gone
    std::function<void()> job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    run_guarded(job);
    lock.lock();
  }
  --shared->threads;
}

}  // namespace

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()), max_threads_(max_threads), idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

bool TaskPool::submit(std::function<void()> job) {
  std::lock_guard lock(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  // Every queued job needs a waiting thread of its own, or a new one while below the cap.
  if (shared_->jobs.size() <= shared_->idle || shared_->threads >= max_threads_) {
    shared_->wake.notify_one();
    return true;
  }
  try {
    std::thread(work_loop, shared_, idle_timeout_).detach();
    ++shared_->threads;
  } catch (const std::system_error&) {
    if (shared_->threads == 0) {
      shared_->jobs.pop_back();
      return false;
    }
    shared_->wake.notify_one();
  }
  return true;
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quorvel
