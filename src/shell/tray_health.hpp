// How the memory's health shows in the tray: the compiled-in image for each health and the
// tooltip text of a local read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/resolve_cli.hpp"
#include "report/records.hpp"
#include "shell/tray/tray_handle.hpp"

namespace quorvel {

// "/icons/tray-grey.png" at 32 px, "/icons/tray-grey-16.png" at 16, and so on.
std::string tray_image_resource(Health health, int size = 32);

// The PNG bytes of the image for `health` at `size`; empty when the program carries none.
std::string tray_image_png(Health health, int size = 32);

// The PNG bytes of every size of the image for `health`, in kTrayIconSizes' order.
std::vector<std::string> tray_icon_pngs(Health health);

// "quorvel-tray-green-symbolic" and so on: the monochrome icon of each health that panels
// recolour, installed in the hicolor theme.
std::string tray_symbolic_name(Health health);

// "tray: tray_icon in tray.json is …" for a refused value.
std::string refused_tray_icon_line(const std::string& value);

// "Memory present & fresh" and so on.
std::string tray_label(Health health);

// "Quorvel · {label} ({n} agent{s}[ · {m} live])".
std::string tray_tooltip(const AgentsResult& result);

// What a local read shows, computed on the reading thread and applied in one hand-off.
struct TrayLook {
  Health health = Health::Grey;
  std::string tooltip;           // tray_tooltip of the result
  std::optional<TrayIcon> icon;  // nothing: leave the icon as it is
};

// The images of `health` (every size, decoded anew; with the symbolic style also the symbolic
// icon's name). Nothing when one does not decode, with one "tray: " line on stderr.
std::optional<TrayIcon> health_icon(Health health,
                                    const std::function<std::vector<std::string>(Health)>& pngs_for,
                                    TrayIconStyle style = TrayIconStyle::Colour);

}  // namespace quorvel
