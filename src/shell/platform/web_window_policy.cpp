// Navigation policy of a WebWindow: the view shows the app's own page and nothing else, links
// that ask for a new browsing context go to the desktop's default browser, and the context menu
// offers nothing but Copy.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/run_guarded.hpp"
#include "shell/platform/page_scheme.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/platform/web_window.hpp"

namespace quorvel {
namespace {

struct UriParts {
  std::string scheme;
  std::string host;
  std::string path;
};

std::optional<UriParts> split_uri(const std::string& uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  return UriParts{g_uri_get_scheme(parsed), host ? host : "", g_uri_get_path(parsed)};
}

// Only addresses that a browser should open; never files or the app's own scheme.
bool opens_externally(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "mailto";
}

}  // namespace

bool is_own_page_uri(const std::string& uri) {
  auto parts = split_uri(uri);
  return parts && parts->scheme == kPageScheme && parts->host == kPageHost &&
         parts->path == "/index.html";
}

bool WebWindow::shows_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_own_page_uri(uri);
}

void WebWindow::open_externally(const std::string& uri) {
  auto parts = split_uri(uri);
  if (!parts || !opens_externally(parts->scheme)) return;
  // Best effort: no browser configured means nothing opens.
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

bool WebWindow::decide(WebKitPolicyDecision* decision, int type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Left to the engine, a document it cannot show would become a download or a blank view.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    if (uri && is_own_page_uri(uri) &&
        webkit_response_policy_decision_is_mime_type_supported(response)) {
      return false;
    }
    webkit_policy_decision_ignore(decision);
    return true;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // The page's other files are its parts (script, styles, fonts), never documents of their own.
  if (is_own_page_uri(uri)) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

int WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type,
                                void* self) {
  bool handled = false;
  bool decided = false;
  run_guarded([&] {
    handled = static_cast<WebWindow*>(self)->decide(decision, type);
    decided = true;
  });
  if (!decided) webkit_policy_decision_ignore(decision);  // fail closed
  return handled || !decided ? TRUE : FALSE;
}

// window.open() comes here rather than through decide-policy.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, void* self) {
  run_guarded([&] {
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<WebWindow*>(self)->open_externally(uri);
  });
  return nullptr;
}

// Back, Forward, Stop and Reload would throw away the page state that the window keeps; the
// page offers its own refresh. Copy stays where text is selected (the error details).
int WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, void*) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_COPY) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

}  // namespace quorvel
