// The desktop application: single-instance guard, event loop, the task pool and event delivery.
// The window lives in a process of its own (window_host). The product wiring registers its hooks
// before `run`; every hook runs on the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/task_pool.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quorvel {

namespace guard {
class InstanceServer;
}

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string app_id;  // reverse-domain; keys the single-instance guard, names the window
};

struct ShellConfig {
  PackageInfo package;
  // Lets WebKitWebDriver drive the window (a test facility): no single-instance guard.
  bool automation = false;
};

class Application {
 public:
  // `startup_id`: the launch's startup-notification id or activation token; may be empty.
  using SecondLaunch = std::function<void(const std::vector<std::string>& args,
                                          const std::string& cwd, const std::string& startup_id)>;
  using Setup = std::function<std::expected<void, std::string>()>;
  using EventListener = std::function<void(const std::string& event, const std::string& json)>;

  explicit Application(ShellConfig config);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void on_second_launch(SecondLaunch callback) { second_launch_ = std::move(callback); }
  void on_setup(Setup step) { setup_ = std::move(step); }
  void add_event_listener(EventListener listener);

  // Runs until quit; the process's exit status. A second launch hands over and returns 0;
  // when the shell cannot start (the guard cannot be reached among them), the error goes to
  // stderr and the status is 101. Without a session bus the guard is a lock file and a socket.
  int run(int argc, char** argv);

  void quit();
  bool automation() const { return config_.automation; }

  // Any thread. Delivered on the UI thread to every listener.
  void emit(std::string event, std::string payload_json);

  TaskPool& pool() { return pool_; }

  struct Callbacks;

 private:
  void start_up();
  void fail(std::string description);
  int report_failure() const;
  // The guard without a bus: a status when this launch ends here, else it is the first.
  std::optional<int> claim_without_bus(int argc, char** argv);
  // An ending tray takes no more launches: a launch from now on becomes the first instance.
  void give_up_instance();

  ShellConfig config_;
  GtkApplication* app_ = nullptr;
  SecondLaunch second_launch_;
  Setup setup_;
  std::vector<EventListener> listeners_;
  std::string failure_;  // why start-up failed; empty while all is well
  bool started_gtk_ = false;
  std::unique_ptr<guard::InstanceServer> instance_server_;
  unsigned instance_source_ = 0;  // the socket's GLib source
  TaskPool pool_;
};

}  // namespace quorvel
