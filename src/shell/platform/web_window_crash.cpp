// A WebWindow's page process ending abnormally (a crash, the memory limit, a kill): the view
// would keep a frozen frame and then stay blank, so the page is loaded afresh and reads anew.
// A page that keeps crashing is left alone until the window is next shown.
#include <webkit2/webkit2.h>

#include <cstdio>

#include "base/run_guarded.hpp"
#include "shell/platform/ui_thread.hpp"
#include "shell/platform/web_window.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kReloadsPerMinute = 3;
constexpr std::chrono::seconds kCrashWindow{60};

}  // namespace

void WebWindow::on_web_process_terminated(WebKitWebView*, int reason, void* self) {
  run_guarded([&] { static_cast<WebWindow*>(self)->page_process_ended(reason); });
}

void WebWindow::page_process_ended(int reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for: not a failure
  const auto now = std::chrono::steady_clock::now();
  while (!crashes_.empty() && now - crashes_.front() >= kCrashWindow) crashes_.pop_front();
  const char* what =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  if (crashes_.size() >= kReloadsPerMinute) {
    page_gone_ = true;
    std::fprintf(stderr,
                 "tray: the window's page process %s again (%zu times within a minute); not "
                 "reloading it until the window is opened again\n",
                 what, crashes_.size() + 1);
    return;
  }
  crashes_.push_back(now);
  std::fprintf(stderr, "tray: the window's page process %s; reloading the page\n", what);
  reload_page();
}

void WebWindow::reload_page() {
  page_gone_ = false;
  webkit_web_view_load_uri(view_, config_.page_url.c_str());
}

}  // namespace quorvel
