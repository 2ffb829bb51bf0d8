// Where panels find the tray's themed icons when they are not in the system's icon theme.
#pragma once

#include <string>

namespace quorvel {

// The folder of icon themes (holding hicolor/scalable/status/ICON.svg) beside the running
// executable: the install's share/icons, or the build tree's packaging folder. Empty when the
// icon lies in a folder of the system's icon theme (hosts find it there by name alone), and when
// it lies nowhere.
std::string icon_theme_path(const std::string& icon);

}  // namespace quorvel
