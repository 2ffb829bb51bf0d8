#include "shell/platform/ui_thread.hpp"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/run_guarded.hpp"
#include "shell/platform/heap_trim.hpp"

namespace quorvel {
namespace {

// Written once by mark_ui_thread before any worker starts; read by any thread.
std::atomic<std::thread::id> ui_thread_id;

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  run_guarded(*work);
  delete work;
  note_activity();  // every read's outcome comes this way
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void post_to_ui(std::function<void()> work) {
  // Default priority keeps posted work first-in first-out with other posted work.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  nullptr);
}

void run_on_ui_and_wait(const std::function<void()>& work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  struct Handoff {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;  // guarded by `mutex`; set once by the UI thread after `work` ran
  };
  auto handoff = std::make_shared<Handoff>();
  post_to_ui([handoff, &work] {
    run_guarded(work);
    std::lock_guard lock(handoff->mutex);
    handoff->done = true;
    handoff->done_cv.notify_one();
  });
  std::unique_lock lock(handoff->mutex);
  handoff->done_cv.wait(lock, [&] { return handoff->done; });
}

}  // namespace quorvel
