// The tray icon and the memory's health on it: its images and tooltip, its menu and what its
// choices and clicks do, and the reads, which all end here (a local one shows on the icon).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/resolve_cli.hpp"
#include "cli/scope.hpp"
#include "report/records.hpp"
#include "shell/tray.hpp"
#include "shell/tray/handle.hpp"

namespace quorvel {

// The PNG bytes of the image for `health` at `size`; empty when the program carries none.
std::string tray_image_png(Health health, int size = 32);

// The PNG bytes of every size of the image for `health`, in kTrayIconSizes' order.
std::vector<std::string> tray_icon_pngs(Health health);

// The images of `health` (every size, decoded anew; with the symbolic style also the name of the
// theme's symbolic icon). Nothing when one does not decode, with one "tray: " line on stderr.
std::optional<TrayIcon> health_icon(Health health,
                                    const std::function<std::vector<std::string>(Health)>& pngs_for,
                                    TrayIconStyle style = TrayIconStyle::Colour);

// "Quorvel · {label} ({n} agent{s}[ · {m} live])".
std::string tray_tooltip(const AgentsResult& result);

// Runs once on the UI thread in the setup step; an error ends start-up. The icon starts grey,
// with "Quorvel · reading memory…" as its tooltip and its menu's header.
std::expected<TrayHandle, std::string> build_tray_icon(Tray& tray);

// The single-flight read of the scope; a local result then shows on the icon (once the setup
// step has stored it) and goes through the notification step, in one hand-off to the UI thread
// that the caller waits for. Returns the result unchanged; never fails. Blocks for a CLI run:
// worker threads only.
AgentsResult read_and_apply(Tray& tray, Scope scope);

// A local read_and_apply, then "agents-refreshed" with its result to every page and listener.
// Worker threads only.
void refresh_and_broadcast(Tray& tray);

}  // namespace quorvel
