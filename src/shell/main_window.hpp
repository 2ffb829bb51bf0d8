// The main window's product behaviour: its process (where the helper lives, how long a hidden
// window keeps its page) and showing it.
#pragma once

#include <memory>
#include <string>

#include "shell/platform/window_host.hpp"
#include "shell/tray_app.hpp"

namespace quorvel {

// The window process of `app`, hidden, with its page loading. UI thread.
std::unique_ptr<WindowHost> make_main_window(TrayApp& app);

// Show, focus (raises), restore if minimized; the window's process is started when there is
// none. Never moves, resizes or reloads a running page. `startup_id`: what the request brought
// for the focus, if anything. UI thread.
void show_main_window(TrayApp& app, std::string startup_id = {});

// "tray: unload_page_after in tray.json is …" for a refused value.
std::string refused_unload_line(const std::string& value);

}  // namespace quorvel
