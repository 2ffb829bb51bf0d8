/*
 * Picks the picture nearest a size, and hands the icon and tooltip to the UI thread together.
 */
#include "shell/tray/handle.hpp"

#include <cstdlib>

#include "shell/platform/ui_thread.hpp"

namespace quorvel {

const Picture* nearest_picture(const std::vector<Picture>& pictures, int size) {
  const Picture* best = nullptr;
  for (const Picture& picture : pictures) {
    const int miss = std::abs(picture.width - size);
    // When there is no best yet this value is unused, and the !best test takes the first picture.
    // Example: for size 24, widths 22 and 32 miss by 2 and 8, so 22 wins; widths 22 and 26 tie at
    // 2, so 26 wins.
    const int best_miss = best ? std::abs(best->width - size) : 0;
    if (!best || miss < best_miss || (miss == best_miss && picture.width > best->width)) {
      best = &picture;
    }
  }
  return best;
}

void TrayHandle::show(const std::optional<TrayIcon>& icon, const std::string& tooltip) const {
  // The by-reference capture of icon and tooltip relies on the call returning only after the
  // lambda has run.
  run_on_ui_and_wait([&] {
    if (icon) backend_->set_icon(*icon);
    backend_->set_tooltip(tooltip);
  });
}

}  // namespace quorvel
