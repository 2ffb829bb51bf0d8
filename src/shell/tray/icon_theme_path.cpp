/*
 * Finds the icon-theme folder beside the running executable. It reads /proc/self/exe, checks two
 * candidate folders for the scalable status SVG, and returns empty when the matching folder is one
 * the system's icon lookup already searches.
 */
#include "shell/tray/icon_theme_path.hpp"

#include <glib.h>

#include <filesystem>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Starts with the user data dir, then adds each system data dir, each with icons appended; GLib's
// array ends with a null entry.
std::vector<fs::path> system_icon_folders() {
  std::vector<fs::path> folders{fs::path(g_get_user_data_dir()) / "icons"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
    folders.push_back(fs::path(*dir) / "icons");
  }
  return folders;
}

}  // namespace

std::string icon_theme_path(const std::string& icon) {
  std::error_code ec;
  // If the link cannot be read, no folder is reported.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  for (const fs::path& candidate : {dir / ".." / "share" / "icons", dir / "packaging"}) {
    const fs::path file = candidate / "hicolor" / "scalable" / "status" / (icon + ".svg");
    if (!fs::is_regular_file(file, ec)) continue;
    const fs::path folder = fs::weakly_canonical(candidate, ec);
    for (const fs::path& system : system_icon_folders()) {
      // Both sides are canonicalized so that symlinked or relative spellings of the same folder
      // compare equal.
      if (fs::weakly_canonical(system, ec) == folder) return {};
    }
    return folder.string();
  }
  return {};
}

}  // namespace quorvel
