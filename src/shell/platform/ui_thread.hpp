// Hand-off of work to the user-interface thread (the thread that runs the default GLib main
// context). Worker threads never touch GTK, WebKit or D-Bus objects themselves.
#pragma once

#include <functional>

namespace quorvel {

// Marks the calling thread as the user-interface thread; call once before the loop runs.
void mark_ui_thread();
bool on_ui_thread();

// Queues `work` on the main loop and returns at once. Queued work runs in the order posted.
// Work posted after the loop has stopped never runs.
void post_to_ui(std::function<void()> work);

// Runs `work` on the user-interface thread and returns when it is done; on that thread
// itself it runs at once.
void run_on_ui_and_wait(const std::function<void()>& work);

}  // namespace quorvel
