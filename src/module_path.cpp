/*
 * Finds a loadable module relative to the executable's real folder: first beside the executable,
 * then under the build-configured relative folder. A candidate counts only if it is an existing
 * regular file, and when none is, the second path is returned.
 */
#include "module_path.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>

#ifndef QUORVEL_MODULE_DIR_FROM_BINDIR
#error "the build passes the module folder relative to the executable's folder"
#endif

namespace quorvel {
namespace {

// The executable's real folder: symbolic links to it are resolved by the kernel.
std::string executable_dir() {
  std::string exe(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink does not add a NUL, so the length it returns sets the size; on failure the string is
  // empty and the folder becomes ".".
  exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

std::string module_path(const std::string& file_name) {
  const std::string dir = executable_dir();
  const std::string candidates[] = {
      dir + "/" + file_name,
      (std::filesystem::path(dir) / QUORVEL_MODULE_DIR_FROM_BINDIR / file_name)
          .lexically_normal(),
  };
  for (const auto& path : candidates) {
    std::error_code ec;
    // is_regular_file follows symbolic links; an error reported through `ec` counts as absent.
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return candidates[1];
}

}  // namespace quorvel
