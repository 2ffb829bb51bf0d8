// The compiled-in tray images, one per health, and their decoding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "report/records.hpp"
#include "shell/tray/tray_handle.hpp"

namespace quorvel {

// "/icons/tray-grey.png" and so on.
std::string tray_image_resource(Health health);

// The PNG bytes of the image for `health`; empty when the program carries none.
std::string tray_image_png(Health health);

// The decoder's error text on failure.
std::expected<Picture, std::string> decode_png(std::string_view png);

}  // namespace quorvel
