// The window process: the tray's window, its web view, the page scheme and the bridge, and
// nothing else. The tray starts it with one end of a private channel (platform/window_channel);
// every page command crosses to the tray and is served there. It runs no CLI and reads no file
// of the memory, and it ends when the channel closes: when the tray unloads it, or ends.
#include "shell/window_process.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/run_guarded.hpp"
#include "guard/app_id.hpp"
#include "guard/automation_mode.hpp"
#include "shell/config.hpp"
#include "shell/platform/automation.hpp"
#include "shell/platform/contrast_theme.hpp"
#include "shell/platform/page_scheme.hpp"
#include "shell/platform/resources.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/platform/web_context.hpp"
#include "shell/platform/web_window.hpp"
#include "shell/platform/window_channel.hpp"

namespace quorvel {
namespace {

namespace channel = window_channel;

// A window asked to show appears at most this long after, whatever the page is doing.
constexpr std::chrono::milliseconds kShowWithin{1000};

struct WindowProcess {
  GDBusConnection* tray = nullptr;
  std::unique_ptr<WebWindow> window;
  guint32 shows = 0;  // Show calls received
};

int channel_fd(int argc, char** argv) {
  const std::size_t prefix = std::strlen(channel::kFdArgument);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], channel::kFdArgument, prefix) == 0) {
      char* end = nullptr;
      const long fd = std::strtol(argv[i] + prefix, &end, 10);
      if (end != argv[i] + prefix && *end == '\0' && fd > 2 && fd < 1024)
        return static_cast<int>(fd);
    }
  }
  return -1;
}

void forward_command(WindowProcess& self, const Invocation& call, const Reply& reply) {
  if (!g_utf8_validate(call.command.c_str(), -1, nullptr)) {
    reply.reject("the command name is not valid text");
    return;
  }
  g_dbus_connection_call(
      self.tray, nullptr, channel::kTrayPath, channel::kTrayInterface, "Invoke",
      g_variant_new("(ss)", call.command.c_str(), call.args_json.c_str()), G_VARIANT_TYPE("(bs)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!value) {
          answer->reject(std::string("the tray did not answer: ") + error->message);
          g_error_free(error);
          return;
        }
        gboolean resolved = FALSE;
        const char* text = nullptr;
        g_variant_get(value, "(b&s)", &resolved, &text);
        if (resolved) {
          answer->resolve(text);
        } else {
          answer->reject(text);
        }
        g_variant_unref(value);
      },
      new Reply(reply));
}

// A close request hides the window; the tray keeps what the page holds, for a later process.
bool on_window_event(WindowProcess& self, WebWindow& window, WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return false;
  window.hide();
  const guint32 shows = self.shows;
  window.page_state([&self, shows](std::string state) {
    // Shown again while the page was asked: this hide is over.
    if (self.shows != shows || self.window->visible()) return;
    g_dbus_connection_call(self.tray, nullptr, channel::kTrayPath, channel::kTrayInterface,
                           "Hidden", g_variant_new("(su)", state.c_str(), shows), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  });
  return true;
}

void on_tray_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<WindowProcess*>(data);
  run_guarded([&] {
    if (std::strcmp(method, "Show") == 0) {
      const char* startup_id = nullptr;
      g_variant_get(parameters, "(&s)", &startup_id);
      ++self.shows;
      if (self.window) self.window->show_when_loaded(startup_id, kShowWithin);
    } else if (std::strcmp(method, "Emit") == 0) {
      const char* event = nullptr;
      const char* payload = nullptr;
      g_variant_get(parameters, "(&s&s)", &event, &payload);
      if (self.window) self.window->emit(event, payload);
    }
  });
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

int fail(const char* what, GError* error) {
  std::fprintf(stderr, "quorvel window: %s: %s\n", what, error ? error->message : "unknown");
  if (error) g_error_free(error);
  return 101;
}

}  // namespace

int run_window_process(int argc, char** argv) {
  const int fd = channel_fd(argc, argv);
  if (fd < 0) {
    std::fprintf(stderr, "quorvel window: started by quorvel-tray only\n");
    return 2;
  }
  const bool automation = guard::automation_mode();
  // The window's Wayland app_id and X11 class are the tray's: desktop entries and window-manager
  // rules match them.
  g_set_prgname(guard::kAppId);
  g_set_application_name("Quorvel");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display", nullptr);
  gdk_set_program_class(guard::kAppId);
  mark_ui_thread();
  register_resources();

  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(fd, &error);
  if (!socket) return fail("no channel to the tray", error);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  auto* self = new WindowProcess;  // lives until the process ends
  self->tray = g_dbus_connection_new_sync(G_IO_STREAM(stream), nullptr,
                                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                          nullptr, &error);
  g_object_unref(stream);
  if (!self->tray) return fail("no channel to the tray", error);
  // The tray unloaded this window, or ended: so does this process.
  g_dbus_connection_set_exit_on_close(self->tray, FALSE);
  g_signal_connect(
      self->tray, "closed",
      G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) { gtk_main_quit(); }), nullptr);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(channel::kWindowXml, &error);
  if (!node) return fail("the channel's interface", error);
  static const GDBusInterfaceVTable vtable{on_tray_call, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(self->tray, channel::kWindowPath, node->interfaces[0],
                                        &vtable, self, nullptr, &error) == 0) {
    return fail("the channel's interface", error);
  }
  g_dbus_node_info_unref(node);

  GVariant* start = g_dbus_connection_call_sync(
      self->tray, nullptr, channel::kTrayPath, channel::kTrayInterface, "Start", nullptr,
      G_VARIANT_TYPE("(sbs)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!start) return fail("the tray did not answer", error);
  const char* state = nullptr;
  gboolean show = FALSE;
  const char* startup_id = nullptr;
  g_variant_get(start, "(&sb&s)", &state, &show, &startup_id);

  WebKitWebContext* context = new_web_context();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, kContentSecurityPolicy);
  WindowConfig config = main_window_config(automation);
  config.restored_state = state;
  WindowHooks hooks{
      .on_event = [self](WebWindow& window,
                         WindowEvent event) { return on_window_event(*self, window, event); },
      .on_command =
          [self](const Invocation& call, const Reply& reply) {
            forward_command(*self, call, reply);
            return true;
          },
  };
  self->window =
      std::make_unique<WebWindow>(nullptr, context, std::move(config), hooks, automation);
  follow_contrast_theme(self->window->view());
  if (automation) {
    enable_automation(context, package_info(), [self] { return self->window.get(); });
  }
  if (show) self->window->show_when_loaded(startup_id, kShowWithin);
  g_variant_unref(start);

  gtk_main();
  return 0;
}

}  // namespace quorvel
