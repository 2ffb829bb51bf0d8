// The page bridge of a WebWindow: the script that gives the page `invoke` and `listen`, the
// message handler that answers `invoke`, and events pushed into the page.
#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "base/run_guarded.hpp"
#include "shell/platform/resources.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/platform/web_window.hpp"

namespace quorvel {
namespace {

constexpr const char* kHandlerName = "quorvel";
constexpr const char* kBridgeScript = "/shell/platform/bridge.js";

// The handler's name also reaches foreign documents; only the own page may be answered.
constexpr const char* kRefusedText = "the Quorvel bridge answers only the app's own page";

std::string text_of(JSCValue* value) {
  g_autofree char* text = jsc_value_to_string(value);
  return text ? text : "";
}

// {cmd: text, args: anything JSON can carry}; the failure text otherwise.
std::expected<Invocation, std::string> read_invocation(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::unexpected("the message is not an object");
  g_autoptr(JSCValue) command = jsc_value_object_get_property(message, "cmd");
  if (!jsc_value_is_string(command)) return std::unexpected("the command name is not a text");
  g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
  if (jsc_value_is_undefined(args)) return Invocation{text_of(command), "null"};
  g_autofree char* json = jsc_value_to_json(args, 0);
  if (!json) return std::unexpected("the arguments cannot be written as JSON");
  return Invocation{text_of(command), json};
}

}  // namespace

void WebWindow::install_bridge(WebKitUserContentManager* content) {
  std::string source = resource_text(kBridgeScript);
  const char* allow[] = {"quorvel://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorvel",
                   G_CALLBACK(on_script_message), this);
}

int WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, void* self) {
  run_guarded([&] { static_cast<WebWindow*>(self)->answer(message, reply); });
  return TRUE;
}

void WebWindow::answer(JSCValue* message, WebKitScriptMessageReply* message_reply) {
  Reply reply(message_reply, jsc_value_get_context(message));
  if (!shows_own_page()) {
    reply.reject(kRefusedText);
    return;
  }
  auto invocation = read_invocation(message);
  if (!invocation) {
    reply.reject(invocation.error());
    return;
  }
  if (!hooks_.on_command || !hooks_.on_command(*invocation, reply)) {
    reply.reject("unknown command \"" + invocation->command + "\"");
  }
}

void WebWindow::emit(const std::string& event, const std::string& payload_json) {
  if (!shows_own_page()) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  // Best effort: a page that is reloading misses the event, as a page that is gone would.
  webkit_web_view_call_async_javascript_function(
      view_, "window.__QUORVEL_EMIT__?.(event, payload);", -1, g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorvel
