/*
 * Turns a Health into what the tray shows: the resource paths and PNG bytes of its images, the
 * symbolic icon name, the label and tooltip text, and a decoded TrayIcon. Image files and theme
 * icons both take their stem from health_json_name. health_icon reports a decode failure on stderr
 * and returns nothing, which leaves the caller's icon as it was.
 */
#include "shell/tray_health.hpp"

#include <cstdio>

#include "report/health.hpp"
#include "shell/platform/resources.hpp"
#include "shell/tray/tray_images.hpp"

namespace quorvel {

std::string tray_image_resource(Health health, int size) {
  // The image files are named after the health's JSON form; the 32 px ones carry no size.
  const std::string suffix = size == 32 ? "" : "-" + std::to_string(size);
  return "/icons/tray-" + std::string(health_json_name(health)) + suffix + ".png";
}

std::string tray_image_png(Health health, int size) {
  return resource_text(tray_image_resource(health, size));
}

std::vector<std::string> tray_icon_pngs(Health health) {
  std::vector<std::string> pngs;
  // A missing image still takes its slot as an empty string, so the positions keep matching
  // kTrayIconSizes.
  for (int size : kTrayIconSizes) pngs.push_back(tray_image_png(health, size));
  return pngs;
}

std::string tray_symbolic_name(Health health) {
  return "quorvel-tray-" + std::string(health_json_name(health)) + "-symbolic";
}

std::string refused_tray_icon_line(const std::string& value) {
  return "tray: tray_icon in tray.json is " + shown_setting(value) +
         "; allowed: \"colour\", \"symbolic\"; showing \"colour\"\n";
}

std::string tray_label(Health health) {
  switch (health) {
    case Health::Grey:
      return "No agents published yet";
    case Health::Green:
      return "Memory present & fresh";
    case Health::Yellow:
      return "Usable; attention warranted";
    case Health::Red:
      // Red, and any value outside the four cases, falls through to "Can't read memory".
      break;
  }
  return "Can't read memory";
}

std::string tray_tooltip(const AgentsResult& result) {
  std::size_t agents = 0;
  std::uint64_t live = 0;
  // Without a report the tooltip counts 0 agents and no live ones.
  if (result.report) {
    agents = result.report->agents.size();
    for (const Agent& agent : result.report->agents) live += live_count_of(agent);
  }
  std::string text = "Quorvel \u00b7 " + tray_label(result.health) + " (" + std::to_string(agents) +
                     " agent" + (agents == 1 ? "" : "s");
  if (live > 0) text += " \u00b7 " + std::to_string(live) + " live";
  return text + ")";
}

std::optional<TrayIcon> health_icon(Health health,
                                    const std::function<std::vector<std::string>(Health)>& pngs_for,
                                    TrayIconStyle style) {
  // pngs_for lets the caller choose where the bytes come from.
  auto icon = decode_tray_icon(pngs_for(health));
  if (!icon) {
    std::string line = "tray: failed to decode icon for " +
                       std::string(health_display_name(health)) + ": " + icon.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return std::nullopt;
  }
  // With the symbolic style the colour pictures are still decoded; only the theme name is added on
  // top.
  if (style == TrayIconStyle::Symbolic) icon->theme_name = tray_symbolic_name(health);
  return std::move(*icon);
}

}  // namespace quorvel
