// The window process seen from the tray: started at start-up (the page loads hidden) and
// whenever a show finds it gone; ended once the window has been hidden for the configured time,
// so that a tray at rest holds no web engine. Page commands arrive from it and are served here;
// events go to it. What the page kept of itself at each hide is handed to the next process.
// UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform/bridge_reply.hpp"

namespace quorvel {

class WindowHost {
 public:
  struct Hooks {
    // Serves a page command; false when the name is not a command.
    std::function<bool(const Invocation&, const Reply&)> on_command;
    // How long the window must be hidden before its process ends; nothing: never. Asked at
    // start-up and at each hide.
    std::function<std::optional<std::chrono::milliseconds>()> unload_after;
  };

  WindowHost(std::string helper_path, Hooks hooks);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Starts the window process with the window hidden.
  void start();
  // Shows the window once its page has loaded, starting the process when there is none.
  void show(std::string startup_id);
  void emit(const std::string& event, const std::string& payload_json);

  struct Child;

 private:
  void spawn_soon();
  void spawn();
  void served(const std::shared_ptr<Child>& child);
  void ended(Child& child, int wait_status);
  void arm_unload();
  void disarm_unload();
  void unload();
  void method_call(Child& child, const char* method, void* parameters, void* invocation);

  static int on_unload_due(void* self);
  static int on_retry_due(void* self);

  std::string helper_;
  Hooks hooks_;
  std::shared_ptr<Child> child_;  // the current process, if any
  std::string page_state_;        // JSON as the page last gave it; empty: none
  bool want_shown_ = false;       // shown, or a show is on its way
  std::string startup_id_;        // for the show that a starting process has yet to make
  unsigned unload_timer_ = 0;
  unsigned retry_timer_ = 0;
  int quick_failures_ = 0;  // processes in a row that ended on their own soon after start
  bool said_failing_ = false;
};

}  // namespace quorvel
