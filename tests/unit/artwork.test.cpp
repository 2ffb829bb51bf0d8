// The committed icons, decoded here with zlib alone: the tray images' exact format, their dot
// colours, and that the packaging set holds what its names promise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_env.hpp"

namespace quorvel {
namespace {

const std::filesystem::path kIcons = QUORVEL_ICONS;
constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

using Rgba = std::array<std::uint8_t, 4>;

struct Png {
  std::vector<std::string> chunks;  // types in file order
  bool crcs_ok = true;
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, compression = 0, filter = 0, interlace = 0;
  std::vector<Rgba> pixels;  // decoded only for 8-bit RGBA, not interlaced

  Rgba at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the per-row filters of 8-bit RGBA scanlines.
std::optional<std::vector<Rgba>> unfilter(const std::vector<std::uint8_t>& raw, std::uint32_t w,
                                          std::uint32_t h) {
  const std::size_t stride = w * 4;
  std::vector<std::uint8_t> out(stride * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t type = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? out[y * stride + i - 4] : 0;
      const int b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const int c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const int pred = type == 0   ? 0
                       : type == 1 ? a
                       : type == 2 ? b
                       : type == 3 ? (a + b) / 2
                       : type == 4 ? paeth(a, b, c)
                                   : -1;
      if (pred < 0) return std::nullopt;
      out[y * stride + i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  std::vector<Rgba> pixels(static_cast<std::size_t>(w) * h);
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    pixels[p] = {out[p * 4], out[p * 4 + 1], out[p * 4 + 2], out[p * 4 + 3]};
  }
  return pixels;
}

Png read_png(std::string_view bytes) {
  Png png;
  if (bytes.substr(0, kSignature.size()) != kSignature) return png;
  std::string idat;
  for (std::size_t at = kSignature.size(); at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    if (at + 12 + length > bytes.size()) break;
    const std::string_view typed = bytes.substr(at + 4, 4 + length);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
    png.crcs_ok = png.crcs_ok && crc == be32(bytes, at + 8 + length);
    const std::string type(typed.substr(0, 4));
    const std::string_view data = typed.substr(4);
    png.chunks.push_back(type);
    if (type == "IHDR" && length == 13) {
      png.width = be32(data, 0);
      png.height = be32(data, 4);
      png.bit_depth = static_cast<std::uint8_t>(data[8]);
      png.colour_type = static_cast<std::uint8_t>(data[9]);
      png.compression = static_cast<std::uint8_t>(data[10]);
      png.filter = static_cast<std::uint8_t>(data[11]);
      png.interlace = static_cast<std::uint8_t>(data[12]);
    }
    if (type == "IDAT") idat.append(data);
    at += 12 + length;
  }
  if (png.bit_depth != 8 || png.colour_type != 6 || png.interlace != 0 || png.width > 4096) {
    return png;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(png.height) * (png.width * 4 + 1));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) ==
          Z_OK &&
      size == raw.size()) {
    png.pixels = unfilter(raw, png.width, png.height).value_or(std::vector<Rgba>{});
  }
  return png;
}

Png load(const std::string& name) { return read_png(test::read_file(kIcons / name)); }

constexpr Rgba kCream = {247, 241, 232, 255};
constexpr Rgba kRose = {185, 107, 99, 255};

struct TrayCase {
  std::string file;
  Rgba dot;
};

const TrayCase kTrayImages[] = {
    {"tray-grey.png", {138, 125, 117, 255}},
    {"tray-green.png", {79, 107, 80, 255}},
    {"tray-yellow.png", {164, 123, 58, 255}},
    {"tray-red.png", {168, 84, 58, 255}},
};

void expect_tray_format(const Png& png) {
  EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(png.crcs_ok);
  EXPECT_EQ(png.width, 32u);
  EXPECT_EQ(png.height, 32u);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.compression, 0);
  EXPECT_EQ(png.filter, 0);
  EXPECT_EQ(png.interlace, 0);
  ASSERT_EQ(png.pixels.size(), 32u * 32u);
}

TEST(Artwork, TrayImagesHaveTheExactFormatAndTheirDotColour) {
  for (const auto& c : kTrayImages) {
    SCOPED_TRACE(c.file);
    const Png png = load(c.file);
    expect_tray_format(png);
    if (png.pixels.empty()) continue;
    EXPECT_EQ(png.at(24, 24), c.dot);
    EXPECT_LT(png.at(0, 0)[3], 16) << "rounded corners fade out";
    EXPECT_EQ(png.at(0, 16), kCream) << "square edges";
    EXPECT_EQ(png.at(28, 4), kCream) << "the tile";
    EXPECT_EQ(png.at(16, 15), kRose) << "the mark's stem";
  }
}

// Outside the dot, every tray image is the window icon, pixel for pixel.
TEST(Artwork, TrayImagesDifferFromTheWindowIconOnlyInTheDot) {
  const Png window = load("window-icon.png");
  expect_tray_format(window);
  ASSERT_FALSE(window.pixels.empty());
  EXPECT_EQ(window.at(24, 24), kCream) << "no dot";
  for (const auto& c : kTrayImages) {
    SCOPED_TRACE(c.file);
    const Png png = load(c.file);
    ASSERT_EQ(png.pixels.size(), window.pixels.size());
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double dx = x + 0.5 - 24.5, dy = y + 0.5 - 24.5;
        const bool near_dot = dx * dx + dy * dy <= 6.5 * 6.5;
        if (png.at(x, y) != window.at(x, y)) {
          ++differing;
          EXPECT_TRUE(near_dot) << "pixel " << x << "," << y;
        }
      }
    }
    EXPECT_GE(differing, 60) << "a dot about 10 px across";
  }
}

TEST(Artwork, PackagingSetHoldsRgbaImagesOfTheNamedSizes) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& [file, size] : cases) {
    SCOPED_TRACE(file);
    const Png png = load(file);
    EXPECT_TRUE(png.crcs_ok);
    EXPECT_EQ(png.width, size);
    EXPECT_EQ(png.height, size);
    ASSERT_EQ(png.pixels.size(), std::size_t{size} * size);
    EXPECT_LT(png.at(0, 0)[3], 16) << "rounded corners fade out";
    EXPECT_EQ(png.at(size / 2, size / 8), kCream);
  }
}

TEST(Artwork, IcoHoldsValidPngImagesMatchingItsDirectory) {
  const std::string ico = test::read_file(kIcons / "icon.ico");
  auto le16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(ico.at(at))) |
           static_cast<unsigned>(static_cast<std::uint8_t>(ico.at(at + 1))) << 8;
  };
  auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(0), 0u);
  EXPECT_EQ(le16(2), 1u) << "type icon";
  const unsigned count = le16(4);
  ASSERT_GE(count, 1u);
  std::vector<std::uint32_t> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t dim = static_cast<std::uint8_t>(ico.at(entry));
    const std::uint32_t size = dim == 0 ? 256 : dim;
    const std::size_t length = le32(entry + 8), offset = le32(entry + 12);
    ASSERT_LE(offset + length, ico.size());
    const Png png = read_png(std::string_view(ico).substr(offset, length));
    EXPECT_TRUE(png.crcs_ok);
    EXPECT_EQ(png.width, size);
    EXPECT_EQ(ico.at(entry + 1), ico.at(entry)) << "square";
    EXPECT_EQ(png.height, size);
    EXPECT_EQ(png.pixels.size(), std::size_t{size} * size);
    sizes.push_back(size);
  }
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 32u), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 256u), sizes.end());
}

}  // namespace
}  // namespace quorvel
