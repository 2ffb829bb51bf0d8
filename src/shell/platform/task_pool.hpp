// The pool for blocking work (CLI runs) and the hand-back of its outcome to the UI thread.
// The pool grows on demand, so a hanging run never holds up another command; idle threads
// leave after a while, so an idle tray keeps none awake.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/platform/ui_thread.hpp"

namespace quorvel {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 16,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Does not wait: a thread busy with a job finishes it on its own.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `job`; false when no thread exists and none could be started (the job is dropped).
  bool submit(std::function<void()> job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
};

// Why a job did not complete: the exception's text.
std::string describe_exception(std::exception_ptr error);

// Runs `work` on the pool, then `done` on the UI thread with its value, or with the failure
// description when `work` threw or could not be started.
template <class T>
void run_blocking(TaskPool& pool, std::function<T()> work,
                  std::function<void(std::expected<T, std::string>)> done) {
  auto job = [work = std::move(work), done]() mutable {
    std::expected<T, std::string> outcome = std::unexpected(std::string());
    try {
      outcome = work();
    } catch (...) {
      outcome = std::unexpected(describe_exception(std::current_exception()));
    }
    post_to_ui([done = std::move(done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  };
  if (!pool.submit(std::move(job))) {
    done(std::unexpected(std::string("no thread could be started for the task")));
  }
}

}  // namespace quorvel
