// The compiled-in configuration of both processes: the package, the desktop shell, the main
// window and the page's content security policy.
#pragma once

#include "shell/platform/application.hpp"
#include "shell/platform/web_window.hpp"

namespace quorvel {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kAgentsRefreshedEvent = "agents-refreshed";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

PackageInfo package_info();
ShellConfig shell_config(bool automation);
// The main window, in the window process.
WindowConfig main_window_config(bool automation);

}  // namespace quorvel
