// Automation mode for WebKitWebDriver, a test facility: the driver's session drives the
// existing main window instead of creating views of its own.
#pragma once

#include <functional>

#include "shell/platform/application.hpp"
#include "shell/platform/web_window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvel {

// Allows automation on `context`; a session's request for a view shows the window that
// `main_window` returns and hands over its view.
void enable_automation(WebKitWebContext* context, const PackageInfo& package,
                       std::function<WebWindow*()> main_window);

}  // namespace quorvel
