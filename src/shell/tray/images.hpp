// Tray images in several sizes: decoding PNG bytes into the pictures an icon carries.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray/handle.hpp"

namespace quorvel {

// Each image is drawn at these sizes (pixels, square).
inline constexpr std::array<int, 6> kTrayIconSizes = {16, 22, 24, 32, 48, 64};

// The decoder's error text on failure.
std::expected<Picture, std::string> decode_png(std::string_view png);

// Every image or none: the error of the first that does not decode.
std::expected<TrayIcon, std::string> decode_tray_icon(const std::vector<std::string>& pngs);

}  // namespace quorvel
