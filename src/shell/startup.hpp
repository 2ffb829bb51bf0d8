// Start-up and the window: the tray's entry, its setup step, and the main window, which lives in
// a process of its own (where the helper is, how long a hidden window keeps its page, showing it).
#pragma once

#include <string>

#include "shell/tray.hpp"

namespace quorvel {

// The tray's entry: assembles the desktop shell with the tray's hooks and runs it; the process's
// exit status.
int run_tray(int argc, char** argv);

// Show, focus (raises), restore if minimized; the window's process is started when there is
// none. Never moves, resizes or reloads a running page. `startup_id`: what the request brought
// for the focus, if anything. UI thread.
void show_main_window(Tray& tray, std::string startup_id = {});

// "tray: unload_page_after in tray.json is …" for a refused value.
std::string refused_unload_line(const std::string& value);

}  // namespace quorvel
