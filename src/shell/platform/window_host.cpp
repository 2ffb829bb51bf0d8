#include "shell/platform/window_host.hpp"

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/run_guarded.hpp"
#include "shell/platform/window_channel.hpp"

namespace quorvel {
namespace {

namespace channel = window_channel;

// A process that ends on its own sooner than this after its start failed to start.
constexpr std::chrono::seconds kQuickEnd{10};
// Retries of a failing process wait 0.5 s, doubling up to this.
constexpr std::chrono::milliseconds kLongestRetry{30000};
// An unloaded process that has not ended this long after its channel closed is killed.
constexpr unsigned kEndGraceMs = 5000;
// A page whose kept state is larger than this starts afresh instead.
constexpr std::size_t kMaxStateBytes = 16u << 20;

std::chrono::milliseconds retry_delay(int failures) {
  auto delay = std::chrono::milliseconds(500);
  for (int i = 1; i < failures && delay < kLongestRetry; ++i) delay *= 2;
  return std::min(delay, kLongestRetry);
}

std::string how_it_ended(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "was ended by signal " + std::to_string(WTERMSIG(wait_status));
  return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

}  // namespace

struct WindowHost::Child {
  WindowHost* host;  // null once the host no longer follows this process
  GSubprocess* process = nullptr;
  GDBusConnection* channel = nullptr;
  GCancellable* cancel = g_cancellable_new();
  unsigned registration = 0;
  unsigned kill_timer = 0;
  bool started = false;  // it has asked for its start
  guint32 shows = 0;     // Show calls sent
  bool ending = false;   // the tray ended it
  std::chrono::steady_clock::time_point spawned_at = std::chrono::steady_clock::now();

  explicit Child(WindowHost* owner) : host(owner) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Closing the channel ends the process: it quits when its end closes.
  void close_channel() {
    g_cancellable_cancel(cancel);
    if (channel && registration != 0) g_dbus_connection_unregister_object(channel, registration);
    registration = 0;
    if (channel) g_dbus_connection_close(channel, nullptr, nullptr, nullptr);
  }

  ~Child() {
    if (kill_timer != 0) g_source_remove(kill_timer);
    if (channel) g_object_unref(channel);
    if (process) g_object_unref(process);
    g_object_unref(cancel);
  }
};

namespace {

using ChildRef = std::shared_ptr<WindowHost::Child>;

ChildRef* hold(const ChildRef& child) { return new ChildRef(child); }

void release(gpointer data) { delete static_cast<ChildRef*>(data); }

}  // namespace

WindowHost::WindowHost(std::string helper_path, Hooks hooks)
    : helper_(std::move(helper_path)), hooks_(std::move(hooks)) {}

WindowHost::~WindowHost() {
  disarm_unload();
  if (retry_timer_ != 0) g_source_remove(retry_timer_);
  if (child_) {
    child_->host = nullptr;
    child_->ending = true;
    child_->close_channel();
  }
}

void WindowHost::start() { spawn_soon(); }

void WindowHost::show(std::string startup_id) {
  want_shown_ = true;
  disarm_unload();
  if (child_ && child_->started) {
    ++child_->shows;
    g_dbus_connection_call(child_->channel, nullptr, channel::kWindowPath,
                           channel::kWindowInterface, "Show",
                           g_variant_new("(s)", startup_id.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  startup_id_ = std::move(startup_id);  // handed over at the process's start
  if (!child_) spawn_soon();
}

void WindowHost::emit(const std::string& event, const std::string& payload_json) {
  if (!child_ || !child_->started) return;  // a page that loads later reads for itself
  g_dbus_connection_call(child_->channel, nullptr, channel::kWindowPath, channel::kWindowInterface,
                         "Emit", g_variant_new("(ss)", event.c_str(), payload_json.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void WindowHost::spawn_soon() {
  if (child_ || retry_timer_ != 0) return;
  if (quick_failures_ == 0) {
    spawn();
    return;
  }
  const auto delay = retry_delay(quick_failures_);
  if (quick_failures_ >= 2 && !std::exchange(said_failing_, true)) {
    std::fprintf(stderr,
                 "tray: the window process keeps ending soon after its start (%d times in a "
                 "row); trying again after a growing delay, now %.1f s\n",
                 quick_failures_, static_cast<double>(delay.count()) / 1000.0);
  }
  retry_timer_ = g_timeout_add(static_cast<guint>(delay.count()), on_retry_due, this);
}

int WindowHost::on_retry_due(void* self) {
  auto* host = static_cast<WindowHost*>(self);
  host->retry_timer_ = 0;
  run_guarded([&] {
    // Only a process that someone waits for: the page need not load for nobody.
    if (host->want_shown_) host->spawn();
  });
  return G_SOURCE_REMOVE;
}

void WindowHost::spawn() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::fprintf(stderr, "tray: no channel for the window process: %s\n", std::strerror(errno));
    ++quick_failures_;
    return;
  }
  auto child = std::make_shared<Child>(this);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_fd(launcher, ends[1], 3);
  const std::string fd_argument = std::string(channel::kFdArgument) + "3";
  const char* argv[] = {helper_.c_str(), fd_argument.c_str(), nullptr};
  GError* error = nullptr;
  child->process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!child->process) {
    ::close(ends[0]);
    std::fprintf(stderr, "tray: cannot start the window process %s: %s\n", helper_.c_str(),
                 error->message);
    g_error_free(error);
    ++quick_failures_;
    if (want_shown_) spawn_soon();
    return;
  }
  child_ = child;
  g_subprocess_wait_async(
      child->process, nullptr,
      [](GObject* process, GAsyncResult* result, gpointer data) {
        ChildRef gone = *static_cast<ChildRef*>(data);
        release(data);
        g_subprocess_wait_finish(G_SUBPROCESS(process), result, nullptr);
        if (gone->kill_timer != 0) g_source_remove(std::exchange(gone->kill_timer, 0));
        if (gone->host) {
          const int status = g_subprocess_get_status(G_SUBPROCESS(process));
          run_guarded([&] { gone->host->ended(*gone, status); });
        }
      },
      hold(child));

  GSocket* socket = g_socket_new_from_fd(ends[0], nullptr);
  if (!socket) {
    ::close(ends[0]);
    return;  // the child finds no tray and ends; its end is handled there
  }
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  g_autofree char* guid = g_dbus_generate_guid();
  g_dbus_connection_new(
      G_IO_STREAM(stream), guid,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                        G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING),
      nullptr, child->cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        ChildRef ready = *static_cast<ChildRef*>(data);
        release(data);
        GDBusConnection* connection = g_dbus_connection_new_finish(result, nullptr);
        if (!connection) return;  // cancelled, or the child is gone: its end says so
        if (!ready->host || ready->ending) {
          g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
          g_object_unref(connection);
          return;
        }
        ready->channel = connection;
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        run_guarded([&] { ready->host->served(ready); });
      },
      hold(child));
  g_object_unref(stream);
}

void WindowHost::served(const std::shared_ptr<Child>& child) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(channel::kTrayXml, nullptr);
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        ChildRef caller = *static_cast<ChildRef*>(data);
        if (!caller->host) {
          g_dbus_method_invocation_return_dbus_error(invocation, "dev.quorvel.Tray.Error.Gone",
                                                     "the tray no longer serves this window");
          return;
        }
        run_guarded([&] { caller->host->method_call(*caller, method, parameters, invocation); });
      },
      nullptr,
      nullptr,
      {}};
  // The channel answers this one object; the child's own end is a peer, not a bus.
  child->registration =
      g_dbus_connection_register_object(child->channel, channel::kTrayPath, node->interfaces[0],
                                        &vtable, hold(child), release, nullptr);
  g_dbus_connection_start_message_processing(child->channel);
}

void WindowHost::method_call(Child& child, const char* method, void* parameters_pointer,
                             void* invocation_pointer) {
  auto* parameters = static_cast<GVariant*>(parameters_pointer);
  auto* invocation = static_cast<GDBusMethodInvocation*>(invocation_pointer);
  if (std::strcmp(method, "Start") == 0) {
    child.started = true;
    const bool show = want_shown_;
    if (!show) arm_unload();  // the count starts now for a window that is never shown
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(sbs)", page_state_.c_str(), show ? TRUE : FALSE,
                                  std::exchange(startup_id_, {}).c_str()));
  } else if (std::strcmp(method, "Invoke") == 0) {
    const char* command = nullptr;
    const char* args = nullptr;
    g_variant_get(parameters, "(&s&s)", &command, &args);
    // Answered once, also when dropped unanswered; a process that has gone drops the answer.
    Reply reply([invocation](bool resolved, const std::string& text) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(bs)", resolved, text.c_str()));
    });
    const Invocation call{command, args};
    if (!hooks_.on_command || !hooks_.on_command(call, reply)) {
      reply.reject("unknown command \"" + call.command + "\"");
    }
  } else if (std::strcmp(method, "Hidden") == 0) {
    const char* state = nullptr;
    guint32 shows = 0;
    g_variant_get(parameters, "(&su)", &state, &shows);
    page_state_ = std::strlen(state) <= kMaxStateBytes ? state : "";
    // A show sent after this hide is still on its way: the window is about to be up.
    if (shows == child.shows) {
      want_shown_ = false;
      arm_unload();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void WindowHost::ended(Child& child, int wait_status) {
  if (child_.get() != &child) return;  // an unloaded process that has now gone
  child_.reset();
  child.host = nullptr;
  child.close_channel();
  const bool quick = std::chrono::steady_clock::now() - child.spawned_at < kQuickEnd;
  if (child.ending) return;
  std::fprintf(stderr, "tray: the window process %s\n", how_it_ended(wait_status).c_str());
  quick_failures_ = quick ? quick_failures_ + 1 : 0;
  // A window that was up has gone with it; a show that was on its way is still wanted.
  if (!child.started && want_shown_) {
    spawn_soon();
  } else {
    want_shown_ = false;
  }
}

void WindowHost::arm_unload() {
  disarm_unload();
  if (!hooks_.unload_after) return;
  const auto after = hooks_.unload_after();
  if (!after) return;
  // Whole seconds wake the process less often than exact milliseconds; 0 is at once.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*after).count();
  unload_timer_ = seconds > 0
                      ? g_timeout_add_seconds(static_cast<guint>(seconds), on_unload_due, this)
                      : g_timeout_add(static_cast<guint>(after->count()), on_unload_due, this);
}

void WindowHost::disarm_unload() {
  if (unload_timer_ != 0) g_source_remove(std::exchange(unload_timer_, 0));
}

int WindowHost::on_unload_due(void* self) {
  auto* host = static_cast<WindowHost*>(self);
  host->unload_timer_ = 0;
  run_guarded([&] { host->unload(); });
  return G_SOURCE_REMOVE;
}

void WindowHost::unload() {
  if (want_shown_ || !child_) return;
  ChildRef child = std::exchange(child_, nullptr);
  child->ending = true;
  child->host = nullptr;
  // A process that started on its own is not a failure; it just is not needed now.
  quick_failures_ = 0;
  said_failing_ = false;
  child->close_channel();
  child->kill_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kEndGraceMs,
      [](gpointer data) {
        auto& ending = **static_cast<ChildRef*>(data);
        ending.kill_timer = 0;
        if (ending.process) g_subprocess_force_exit(ending.process);
        return G_SOURCE_REMOVE;
      },
      hold(child), release);
}

}  // namespace quorvel
