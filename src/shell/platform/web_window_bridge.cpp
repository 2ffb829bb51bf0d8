// The page bridge of a WebWindow: the script that gives the page `invoke` and `listen`, the
// message handler that answers `invoke`, and events pushed into the page.
#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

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

// The answer to a page's call: resolves or rejects its promise.
Reply page_reply(WebKitScriptMessageReply* message_reply, JSCContext* js_context) {
  auto* reply = webkit_script_message_reply_ref(message_reply);
  auto* context = JSC_CONTEXT(g_object_ref(js_context));
  return Reply([reply, context](bool resolved, const std::string& text) {
    if (resolved) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line in older JavaScript; escaped, they are plain text anywhere.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void WebWindow::install_bridge(WebKitUserContentManager* content) {
  // The page's kept state goes in as a text that the bridge parses: whatever it holds stays data.
  std::string source =
      resource_text(kBridgeScript) + "(" + js_string_literal(config_.restored_state) + ");";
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
  Reply reply = page_reply(message_reply, jsc_value_get_context(message));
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
