/*
 * Resolves file locations from environment variables with fallbacks: data_folder falls back to the
 * compile-time QUORVEL_DEMO_DATA, and quorvel_home, on which presence_folder and state_path build,
 * falls back to the user's home plus /.quorvel.
 */
#include "standin_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#ifndef QUORVEL_DEMO_DATA
#error "QUORVEL_DEMO_DATA must name the bundled demo data folder"
#endif

namespace standin {
namespace {

// Unset and empty variables both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::string user_home() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  // The password database is asked only when HOME is empty or unset.
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

std::string data_folder() {
  std::string folder = env("QUORVEL_STANDIN_DATA");
  return folder.empty() ? QUORVEL_DEMO_DATA : folder;
}

std::string quorvel_home() {
  std::string home = env("QUORVEL_HOME");
  // Only QUORVEL_HOME is tested with blank, so a value of just spaces falls through to the user
  // home; the other variables are tested only for emptiness.
  if (!blank(home)) return home;
  home = user_home();
  return home.empty() ? "" : home + "/.quorvel";
}

std::string presence_folder() {
  std::string home = quorvel_home();
  return home.empty() ? "" : home + "/presence";
}

std::string state_path() {
  std::string path = env("QUORVEL_STANDIN_STATE");
  if (!path.empty()) return path;
  std::string home = quorvel_home();
  return home.empty() ? "" : home + "/standin-roster.json";
}

}  // namespace standin
