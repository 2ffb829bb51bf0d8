#include "shell/platform/application.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/run_guarded.hpp"
#include "guard/instance_lock.hpp"
#include "shell/platform/resources.hpp"
#include "shell/platform/ui_thread.hpp"

// GtkApplication's own start-up ends the process with status 1 when no display can be
// opened. This subclass opens the display first and, when that fails, keeps only GApplication's
// part of the start-up, so that the failure comes back to `run` as a value. A second launch
// never gets here: it hands over before start-up, without a display.
struct QuorvelGtkApp {
  GtkApplication parent;
  quorvel::Application* owner;
};
struct QuorvelGtkAppClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(QuorvelGtkApp, quorvel_gtk_app, GTK_TYPE_APPLICATION)

namespace quorvel {
namespace {

// Set by the handler as the quit signal arrives, which can be well before the loop gets to it:
// a launch that the loop reads in between must not be answered by a tray about to end.
volatile std::sig_atomic_t quit_signalled = 0;
int quit_pipe[2] = {-1, -1};  // wakes the loop for the quit

void on_quit_signal(int) {
  const int saved = errno;
  quit_signalled = 1;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(quit_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

struct Application::Callbacks {
  static void startup(GApplication* gapp) {
    auto* self = reinterpret_cast<QuorvelGtkApp*>(gapp)->owner;
    int argc = 0;
    char** argv = nullptr;
    GError* error = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
      auto* base = G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION));
      base->startup(gapp);
      std::string description = error ? error->message : "Cannot open display: ";
      if (description.ends_with(": ")) description += "none given";
      self->fail(std::move(description));
      g_clear_error(&error);
      return;
    }
    // GTK's own start-up derives the class from the program name, capitalised; the windows,
    // made later, take this one.
    gdk_set_program_class(g_get_prgname());
    G_APPLICATION_CLASS(quorvel_gtk_app_parent_class)->startup(gapp);
    self->started_gtk_ = true;
    try {
      self->start_up();
    } catch (const std::exception& e) {
      self->fail(e.what());
    }
  }

  // After a failed start-up GtkApplication's shut-down would not chain up: skip it likewise.
  static void shutdown(GApplication* gapp) {
    auto* self = reinterpret_cast<QuorvelGtkApp*>(gapp)->owner;
    if (self->failure_.empty() || self->started_gtk_) {
      G_APPLICATION_CLASS(quorvel_gtk_app_parent_class)->shutdown(gapp);
    } else {
      G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->shutdown(gapp);
    }
  }

  // What the launch brought for the focus: a Wayland activation token, else an X11 startup id.
  static std::string startup_id_of(GApplicationCommandLine* line) {
    GVariant* data = g_application_command_line_get_platform_data(line);
    if (!data) return {};
    std::string id;
    const char* text = nullptr;
    if (g_variant_lookup(data, "activation-token", "&s", &text) ||
        g_variant_lookup(data, "desktop-startup-id", "&s", &text)) {
      id = text;
    }
    g_variant_unref(data);
    return id;
  }

  static int command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (!self->failure_.empty()) return 101;
    if (!g_application_command_line_get_is_remote(line)) return 0;
    if (quit_signalled) {
      // Never answered: the bus tells the launch that this tray ended, and it becomes the tray.
      g_object_ref(line);
      return 0;
    }
    run_guarded([&] {
      std::vector<std::string> args;
      gchar** argv = g_application_command_line_get_arguments(line, nullptr);
      for (gchar** arg = argv; arg && *arg; ++arg) args.emplace_back(*arg);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(line);
      if (self->second_launch_) self->second_launch_(args, cwd ? cwd : "", startup_id_of(line));
    });
    return 0;
  }

  struct PendingLaunch {
    Application* app;
    std::unique_ptr<guard::IncomingLaunch> launch;
  };

  // The guard without a bus: second launches connect to the socket.
  static gboolean launch_waiting(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Application*>(data);
    while (auto launch = self->instance_server_->accept_launch()) {
      const int fd = launch->fd();
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), launch_readable,
                    new PendingLaunch{self, std::move(launch)});
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean launch_readable(gint, GIOCondition, gpointer data) {
    auto* pending = static_cast<PendingLaunch*>(data);
    if (quit_signalled || !pending->app->instance_server_) {
      // This tray is ending: no answer, so that the launch tries again and becomes the tray.
      delete pending;
      return G_SOURCE_REMOVE;
    }
    const auto progress = pending->launch->read_available();
    if (progress == guard::IncomingLaunch::Progress::More) return G_SOURCE_CONTINUE;
    if (progress == guard::IncomingLaunch::Progress::Done) {
      Application* self = pending->app;
      // As the bus guard's command line: a failed start-up answers 101.
      int status = 101;
      if (self->failure_.empty()) {
        const auto& request = pending->launch->request();
        run_guarded([&] {
          if (self->second_launch_) self->second_launch_(request.args, request.cwd, {});
        });
        status = 0;
      }
      pending->launch->answer(status);
    }
    delete pending;
    return G_SOURCE_REMOVE;
  }

  static gboolean quit_on_signal(gint fd, GIOCondition, gpointer data) {
    char drained[16];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
    static_cast<Application*>(data)->quit();
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace quorvel

static void quorvel_gtk_app_init(QuorvelGtkApp* self) { self->owner = nullptr; }

static void quorvel_gtk_app_class_init(QuorvelGtkAppClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = quorvel::Application::Callbacks::startup;
  G_APPLICATION_CLASS(klass)->shutdown = quorvel::Application::Callbacks::shutdown;
}

namespace quorvel {

Application::Application(ShellConfig config) : config_(std::move(config)) {}

Application::~Application() = default;

void Application::add_event_listener(EventListener listener) {
  listeners_.push_back(std::move(listener));
}

int Application::run(int argc, char** argv) {
  // The window's Wayland app_id and the first part of its X11 WM_CLASS: what desktop entries
  // (StartupWMClass) and window-manager rules match. GTK takes the app_id from the program name
  // whenever GtkApplication has none to give (no session bus).
  g_set_prgname(config_.package.app_id.c_str());
  g_set_application_name(config_.package.product_name.c_str());
  // GApplication finds the same shared connection; held until the end of `run`.
  GDBusConnection* bus =
      config_.automation ? nullptr : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus && !config_.automation) {
    if (auto status = claim_without_bus(argc, argv)) return *status;
  }
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (config_.automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  auto* gapp = static_cast<QuorvelGtkApp*>(
      g_object_new(quorvel_gtk_app_get_type(), "application-id", config_.package.app_id.c_str(),
                   "flags", flags, nullptr));
  gapp->owner = this;
  app_ = GTK_APPLICATION(gapp);
  g_signal_connect(app_, "command-line", G_CALLBACK(Callbacks::command_line), this);
  if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_unix_fd_add_full(G_PRIORITY_HIGH, quit_pipe[0], G_IO_IN, Callbacks::quit_on_signal, this,
                       nullptr);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }

  // Registered here rather than inside `g_application_run`, which would end the process with
  // its own text and status 1 when the guard cannot be reached.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    g_dbus_error_strip_remote_error(error);
    fail(std::string("cannot register with the single-instance guard: ") + error->message);
    g_error_free(error);
  }
  int status = failure_.empty() ? g_application_run(G_APPLICATION(app_), argc, argv) : 0;
  if (bus) g_object_unref(bus);
  return failure_.empty() ? status : report_failure();
}

int Application::report_failure() const {
  std::fprintf(stderr, "error while running Quorvel tray application: %s\n", failure_.c_str());
  return 101;
}

std::optional<int> Application::claim_without_bus(int argc, char** argv) {
  auto folder = guard::guard_folder(config_.package.app_id);
  if (!folder) {
    std::fprintf(stderr,
                 "tray: no session bus and no private folder (%s); single-instance guard off\n",
                 folder.error().c_str());
    return std::nullopt;
  }
  auto claim = guard::claim_or_hand_over(*folder, guard::request_of_this_process(argc, argv));
  if (!claim) {
    fail("cannot hand over to the running tray: " + claim.error());
    return report_failure();
  }
  if (claim->handed_over) return claim->status;
  instance_server_ = std::move(claim->server);
  instance_source_ =
      g_unix_fd_add(instance_server_->listen_fd(), G_IO_IN, Callbacks::launch_waiting, this);
  return std::nullopt;
}

void Application::fail(std::string description) {
  failure_ = std::move(description);
  if (failure_.empty()) failure_ = "unknown failure";
}

void Application::start_up() {
  mark_ui_thread();
  register_resources();
  auto setup = setup_ ? setup_() : std::expected<void, std::string>();
  if (!setup) {
    fail(setup.error());
    return;
  }
  g_application_hold(G_APPLICATION(app_));
}

void Application::quit() {
  give_up_instance();
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void Application::give_up_instance() {
  if (instance_source_ != 0) g_source_remove(std::exchange(instance_source_, 0));
  instance_server_.reset();
  // GApplication lets its name go only when the process is nearly gone; a launch that reaches
  // the name before then would be handed to a tray that never answers it.
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
  if (bus == nullptr || config_.automation || !failure_.empty()) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", config_.package.app_id.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

void Application::emit(std::string event, std::string payload_json) {
  post_to_ui([this, event = std::move(event), payload = std::move(payload_json)] {
    for (auto& listener : listeners_) listener(event, payload);
  });
}

}  // namespace quorvel
