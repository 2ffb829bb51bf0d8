// The main window's product behaviour: showing it, and closing that only hides.
#pragma once

#include "shell/tray_app.hpp"
#include "shell/platform/web_window.hpp"

namespace quorvel {

// Show, focus (raises), restore if minimized; nothing when there is no main window. Never
// moves, resizes or reloads. UI thread.
void show_main_window(TrayApp& app);

// The window-event hook: a close request is vetoed and the window hidden; true to veto.
bool on_window_event(WebWindow& window, WindowEvent event);

}  // namespace quorvel
