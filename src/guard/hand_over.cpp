#include "guard/hand_over.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "guard/app_id.hpp"
#include "guard/automation_mode.hpp"
#include "guard/instance_lock.hpp"

namespace quorvel::guard {
namespace {

constexpr int kFailure = 101;

std::string object_path(std::string id) {
  for (char& c : id) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return "/" + id;
}

// What GtkApplication's remote side sends: the working folder and the ids for the focus.
GVariant* platform_data(const LaunchRequest& request) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(request.cwd.c_str()));
  // X11's startup notification and Wayland's activation: what lets the window take the focus.
  for (const auto& [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                      std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
    const char* id = std::getenv(variable);
    if (id && *id && g_utf8_validate(id, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(id));
    }
  }
  return g_variant_builder_end(&builder);
}

// How often a launch tries again when the tray it was handed to ended before answering.
constexpr int kAttempts = 5;

int hand_over_on_bus(GDBusConnection* bus, int argc, char** argv, std::string& why) {
  const LaunchRequest request = request_of_this_process(argc, argv);
  for (int attempt = 1;; ++attempt) {
    GVariant* args = g_variant_new_bytestring_array(argv, argc);
    GError* error = nullptr;
    // No auto-start: without a first instance this launch becomes it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kAppId, object_path(kAppId).c_str(), "org.gtk.Application", "CommandLine",
        g_variant_new("(o@aay@a{sv})", "/org/gtk/Application/CommandLine", args,
                      platform_data(request)),
        G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (reply) {
      gint32 status = 0;
      g_variant_get(reply, "(i)", &status);
      g_variant_unref(reply);
      return status & 0xff;  // as an exit status, which GApplication's remote side makes of it
    }
    const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    // The bus's answer for a tray that left it holding the call: it was ending. Its name is
    // free or about to be, and then this launch becomes the tray.
    const bool ended = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    if (nobody || (ended && attempt < kAttempts)) {
      g_error_free(error);
      if (nobody) return kNoFirstInstance;
      g_usleep(static_cast<gulong>(attempt) * 100 * 1000);
      continue;
    }
    g_dbus_error_strip_remote_error(error);
    why = std::string("cannot hand over to the running tray: ") + error->message;
    if (ended) why += " (it ended before answering, " + std::to_string(kAttempts) + " times)";
    g_error_free(error);
    return kFailure;
  }
}

int hand_over_by_lock(int argc, char** argv, std::string& why) {
  auto folder = guard_folder(kAppId);
  if (!folder) return kNoFirstInstance;  // the shell says why the guard is off
  auto claim =
      claim_or_hand_over(*folder, request_of_this_process(argc, argv), {.become_first = false});
  if (!claim) {
    why = "cannot hand over to the running tray: " + claim.error();
    return kFailure;
  }
  return claim->handed_over ? claim->status : kNoFirstInstance;
}

}  // namespace

int hand_over_to_first_instance(int argc, char** argv, std::string& why) {
  if (automation_mode()) return kNoFirstInstance;
  // Kept open: the shell, if it loads, uses the same connection.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus ? hand_over_on_bus(bus, argc, argv, why) : hand_over_by_lock(argc, argv, why);
}

}  // namespace quorvel::guard
