#include "shell/config.hpp"

#include <cstdlib>
#include <cstring>

#include "guard/app_id.hpp"
#include "shell/platform/page_scheme.hpp"

namespace quorvel {
namespace {

// A test facility beside automation: QUORVEL_TRAY_SIZE_LIMITS=0 leaves the window without its
// size limits, as a tiling window manager sizes it, so that the page can be driven at tile sizes.
bool size_limits_lifted(bool automation) {
  const char* limits = std::getenv("QUORVEL_TRAY_SIZE_LIMITS");
  return automation && limits && std::strcmp(limits, "0") == 0;
}

}  // namespace

PackageInfo package_info() {
  return {
      .product_name = "Quorvel",
      .version = QUORVEL_VERSION,
      .app_id = guard::kAppId,
  };
}

ShellConfig shell_config(bool automation) {
  return {.package = package_info(), .automation = automation};
}

WindowConfig main_window_config(bool automation) {
  WindowConfig config{
      .label = kMainWindowLabel,
      .title = "Quorvel",
      .width = 380,
      .height = 600,
      .min_width = 340,
      .min_height = 460,
      .max_width = 520,
      .icon_resources = {"/icons/window-icon-16.png", "/icons/window-icon-22.png",
                         "/icons/window-icon-24.png", "/icons/window-icon.png",
                         "/icons/window-icon-48.png", "/icons/window-icon-64.png",
                         "/icons/window-icon-128.png"},
      .page_url = kPageUrl,
      .restored_state = {},
  };
  if (size_limits_lifted(automation)) config.min_width = config.min_height = config.max_width = 0;
  return config;
}

}  // namespace quorvel
