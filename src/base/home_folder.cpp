/*
 * Finds the user's home folder and the Quorvel home folder from $HOME and $QUORVEL_HOME under one
 * of two rules. quorvel_home falls back to home_folder plus ".quorvel" when $QUORVEL_HOME is
 * unusable. Under Shown only a non-blank, valid UTF-8 $HOME counts; Opened takes any non-empty
 * $HOME, else the password entry of the real user id.
 */
#include "base/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace quorvel {
namespace {

// The variable when it is set and not empty.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

bool is_text(std::string_view value) { return valid_utf8_prefix(value) == value.size(); }

std::optional<std::string> user_database_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf reports no limit, 16384 bytes are tried first; on ERANGE the buffer doubles until
  // the entry fits.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return found->pw_dir;
}

}  // namespace

std::optional<std::string> home_folder(HomeRule rule) {
  const auto home = variable("HOME");
  if (rule == HomeRule::Shown) {
    if (home && is_text(*home) && !is_blank(*home)) return std::string(*home);
    return std::nullopt;
  }
  if (home) return std::string(*home);
  return user_database_home();
}

std::optional<std::string> quorvel_home(HomeRule rule) {
  const auto value = variable("QUORVEL_HOME");
  // Under Opened a blank but non-empty value is kept as given; under Shown it falls through to the
  // home folder.
  if (value && is_text(*value) && (rule == HomeRule::Opened || !is_blank(*value))) {
    return std::string(*value);
  }
  if (auto home = home_folder(rule)) return (std::filesystem::path(*home) / ".quorvel").native();
  return std::nullopt;
}

}  // namespace quorvel
