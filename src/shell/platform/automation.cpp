/*
 * Lets a WebDriver automation session on a web context reuse the main window. When the context
 * reports a started session, the session is given the product's name and version, and each request
 * for a new view shows and focuses the window that the supplied function returns and hands back
 * that window's view. One heap-held target, owned by the context's signal connection, carries the
 * package data and that function to both callbacks.
 */
#include "shell/platform/automation.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"

namespace quorvel {
namespace {

struct AutomationTarget {
  PackageInfo package;
  std::function<WebWindow*()> main_window;
};

// The view stays null when the function returns no window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  WebKitWebView* view = nullptr;
  run_guarded([&] {
    WebWindow* window = static_cast<AutomationTarget*>(data)->main_window();
    if (!window) return;
    window->show_and_focus();
    view = window->view();
  });
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& target = *static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target.package.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that do not parse stay 0: a version "2.5" gives 2.5.0, and one that does not start with
  // a number gives 0.0.0.
  std::sscanf(target.package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The same target is passed on to every session, so it must outlive them all; the context's
  // connection frees it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(WebKitWebContext* context, const PackageInfo& package,
                       std::function<WebWindow*()> main_window) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives as long as the process.
  auto* target = new AutomationTarget{package, std::move(main_window)};
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), target,
      [](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
      G_CONNECT_DEFAULT);
}

}  // namespace quorvel
