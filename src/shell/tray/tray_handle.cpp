/*
 * Forwards icon and tooltip changes from any thread to the backend on the UI thread and waits for
 * each one; a handle without a backend ignores both.
 */
#include "shell/tray/tray_handle.hpp"

#include "shell/platform/ui_thread.hpp"

namespace quorvel {

void TrayHandle::set_icon(const Picture& picture) const {
  if (!backend_) return;
  // Waiting keeps the captured references to the caller's arguments alive while the lambda runs.
  run_on_ui_and_wait([&] { backend_->set_icon(picture); });
}

void TrayHandle::set_tooltip(const std::string& text) const {
  if (!backend_) return;
  run_on_ui_and_wait([&] { backend_->set_tooltip(text); });
}

}  // namespace quorvel
