// Where the loadable modules (the desktop shell, the second-launch guard) lie, relative to the running executable, so that the build
// tree, an installed tree and an unpacked package all work without a prefix compiled in.
#pragma once

#include <string>

namespace quorvel {

// Tried in order: beside the executable (the build tree), then the private library folder of
// the install rules, relative to the executable's folder. The first that exists wins; when
// none does, the installed place, so that the loader's error names where the module belongs.
std::string module_path(const std::string& file_name);

}  // namespace quorvel
