// The compiled-in tray images, one set of sizes per health, and their decoding.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.hpp"
#include "shell/tray/tray_handle.hpp"

namespace quorvel {

// Each health's image is drawn at these sizes (pixels, square).
inline constexpr std::array<int, 6> kTrayIconSizes = {16, 22, 24, 32, 48, 64};

// "/icons/tray-grey.png" at 32 px, "/icons/tray-grey-16.png" at 16, and so on.
std::string tray_image_resource(Health health, int size = 32);

// The PNG bytes of the image for `health` at `size`; empty when the program carries none.
std::string tray_image_png(Health health, int size = 32);

// The PNG bytes of every size of the image for `health`, in kTrayIconSizes' order.
std::vector<std::string> tray_icon_pngs(Health health);

// The decoder's error text on failure.
std::expected<Picture, std::string> decode_png(std::string_view png);

// Every image or none: the error of the first that does not decode.
std::expected<TrayIcon, std::string> decode_tray_icon(const std::vector<std::string>& pngs);

}  // namespace quorvel
