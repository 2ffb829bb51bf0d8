#include "shell/platform/bridge_reply.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "shell/platform/ui_thread.hpp"

namespace quorvel {

struct Reply::State {
  WebKitScriptMessageReply* reply;  // owned reference; null once answered
  JSCContext* context;              // owned reference

  State(WebKitScriptMessageReply* message_reply, JSCContext* js_context)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(JSC_CONTEXT(g_object_ref(js_context))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    WebKitScriptMessageReply* pending = reply;
    JSCContext* owned_context = context;
    auto finish = [pending, owned_context] {
      if (pending) {
        webkit_script_message_reply_return_error_message(pending, "the command was not answered");
        webkit_script_message_reply_unref(pending);
      }
      g_object_unref(owned_context);
    };
    // The last copy may be dropped by a worker; WebKit objects are released on the UI thread.
    if (on_ui_thread()) {
      finish();
    } else {
      post_to_ui(finish);
    }
  }

  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }
};

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : state_(std::make_shared<State>(reply, context)) {}

void Reply::resolve(const std::string& json) const {
  WebKitScriptMessageReply* reply = state_->take();
  if (!reply) return;
  JSCValue* value = jsc_value_new_string(state_->context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

void Reply::reject(const std::string& message) const {
  WebKitScriptMessageReply* reply = state_->take();
  if (!reply) return;
  webkit_script_message_reply_return_error_message(reply, message.c_str());
  webkit_script_message_reply_unref(reply);
}

}  // namespace quorvel
