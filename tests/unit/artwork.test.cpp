// The committed icons, decoded here with zlib alone: the tray images' exact format at every
// size, their badge colours, that the four states read apart without colour, and that the
// packaging set holds what its names promise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_env.hpp"

namespace quorvel {
namespace {

// QUORVEL_ICONS names the folder every load reads the committed icons from.
const std::filesystem::path kIcons = QUORVEL_ICONS;
// The fixed eight-byte PNG signature; bytes that do not start with it yield an empty Png, whose
// format checks then fail.
constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

using Rgba = std::array<std::uint8_t, 4>;

// Holds only what the tests compare: chunk types and the CRC result for structure, IHDR fields for
// format, and the decoded pixels in row-major order. Pixels stay empty whenever decoding is
// skipped or fails.
struct Png {
  std::vector<std::string> chunks;  // types in file order
  bool crcs_ok = true;
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, compression = 0, filter = 0, interlace = 0;
  std::vector<Rgba> pixels;  // decoded only for 8-bit RGBA, not interlaced

  // The index is y * width + x. vector::at throws std::out_of_range rather than reading past the
  // pixels, so a check on an undecoded image fails instead of reading stray memory.
  Rgba at(int x, int y) const {
    return pixels.at(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
  }
};

// Reads a big-endian 32-bit value, the way PNG stores lengths, dimensions and CRCs. Each byte goes
// through uint8_t first so a high byte is not sign-extended.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// PNG's Paeth predictor: it picks whichever of left a, up b and upper-left c is nearest to a + b -
// c, preferring a, then b, on ties. Example: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so
// the result is c.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the per-row filters of 8-bit RGBA scanlines.
std::optional<std::vector<Rgba>> unfilter(const std::vector<std::uint8_t>& raw, std::uint32_t w,
                                          std::uint32_t h) {
  // Each scanline in raw is one filter-type byte followed by w*4 bytes, hence the stride + 1 steps
  // below. out keeps only the reconstructed bytes.
  const std::size_t stride = w * 4;
  std::vector<std::uint8_t> out(stride * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t type = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      // a, b and c are the same channel of the pixel to the left, above and upper-left. They come
      // from already reconstructed bytes and are zero off the image edge, as PNG filtering defines
      // them.
      const int a = i >= 4 ? out[y * stride + i - 4] : 0;
      const int b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const int c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      // Types 0 to 4 are None, Sub, Up, Average and Paeth. Any other type byte gives -1, and the
      // whole image is rejected.
      const int pred = type == 0   ? 0
                       : type == 1 ? a
                       : type == 2 ? b
                       : type == 3 ? (a + b) / 2
                       : type == 4 ? paeth(a, b, c)
                                   : -1;
      if (pred < 0) return std::nullopt;
      // The uint8_t cast wraps the sum modulo 256, which is how PNG reconstruction is defined.
      out[y * stride + i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  std::vector<Rgba> pixels(static_cast<std::size_t>(w) * h);
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    pixels[p] = {out[p * 4], out[p * 4 + 1], out[p * 4 + 2], out[p * 4 + 3]};
  }
  return pixels;
}

// Walks chunks as length, type, data and CRC, so each chunk takes 12 bytes beyond its data. A
// chunk whose declared length runs past the end stops the walk quietly. The CRC covers type and
// data. IDAT data is concatenated because one zlib stream may span several chunks.
Png read_png(std::string_view bytes) {
  Png png;
  if (bytes.substr(0, kSignature.size()) != kSignature) return png;
  std::string idat;
  for (std::size_t at = kSignature.size(); at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    if (at + 12 + length > bytes.size()) break;
    const std::string_view typed = bytes.substr(at + 4, 4 + length);
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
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
  // Only 8-bit RGBA without interlace is decoded. Anything else keeps empty pixels, so the format
  // checks report the header fields while the pixel checks fail. The width limit bounds the buffer
  // allocated below.
  if (png.bit_depth != 8 || png.colour_type != 6 || png.interlace != 0 || png.width > 4096) {
    return png;
  }
  // The inflated data must be exactly height rows of one filter byte plus width*4 bytes; a stream
  // of any other size leaves the pixels empty. Example: 16 px gives 16 * 65 = 1040 bytes.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(png.height) * (png.width * 4 + 1));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) ==
          Z_OK &&
      size == raw.size()) {
    // An unknown filter type also leaves the pixels empty, through value_or.
    png.pixels = unfilter(raw, png.width, png.height).value_or(std::vector<Rgba>{});
  }
  return png;
}

// A file that cannot be read gives no bytes, so it fails the signature check and loads as an empty
// Png.
Png load(const std::string& name) { return read_png(test::read_file(kIcons / name)); }

// The tile colour and the mark colour, which the pixel checks expect exactly.
constexpr Rgba kCream = {247, 241, 232, 255};
constexpr Rgba kRose = {185, 107, 99, 255};
// The tray sizes under test. 32 is the base size, whose file name carries no size suffix.
constexpr std::uint32_t kTraySizes[] = {16, 22, 24, 32, 48, 64};

// "tray-grey.png" at 32 px, "tray-grey-16.png" at 16; the window icon likewise.
std::string sized(const std::string& stem, std::uint32_t size) {
  // Example: sized("tray-red", 48) gives "tray-red-48.png", and sized("tray-red", 32) gives
  // "tray-red.png".
  return stem + (size == 32 ? "" : "-" + std::to_string(size)) + ".png";
}

struct TrayCase {
  std::string state;
  Rgba badge;
  bool light_centre;  // the ring's hole, the "!" and the cross are light; the plain disc is not
};

// Badge colour and centre lightness for each state. The lightness test forms its pairs from this
// array, so a new entry is compared with every other one automatically.
const TrayCase kTrayImages[] = {
    {"tray-grey", {138, 125, 117, 255}, true},
    {"tray-green", {79, 107, 80, 255}, false},
    {"tray-yellow", {164, 123, 58, 255}, true},
    {"tray-red", {168, 84, 58, 255}, true},
};

// A failing ASSERT_EQ returns only from this helper, so callers check pixels.empty() or the size
// again before reading pixels.
void expect_format(const Png& png, std::uint32_t size) {
  EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(png.crcs_ok);
  EXPECT_EQ(png.width, size);
  EXPECT_EQ(png.height, size);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 6);
  EXPECT_EQ(png.compression, 0);
  EXPECT_EQ(png.filter, 0);
  EXPECT_EQ(png.interlace, 0);
  ASSERT_EQ(png.pixels.size(), std::size_t{size} * size);
}

TEST(Artwork, TrayImagesHaveTheExactFormatAndTheirBadgeColourAtEverySize) {
  for (const auto& c : kTrayImages) {
    for (std::uint32_t size : kTraySizes) {
      SCOPED_TRACE(sized(c.state, size));
      const Png png = load(sized(c.state, size));
      expect_format(png, size);
      // Skipping the pixel checks on an undecodable image leaves expect_format's failures as the
      // report.
      if (png.pixels.empty()) continue;
      const int s = static_cast<int>(size);
      // At 16 px the corner's radius is a pixel and a half: its pixel fades out only in part.
      EXPECT_LT(png.at(0, 0)[3], s >= 32 ? 16 : 160) << "rounded corners fade out";
      // The left edge at mid-height must already be full tile colour, so the rounding stays
      // confined to the corners.
      EXPECT_EQ(png.at(0, s / 2), kCream) << "square edges";
      // (s - s/8, s/8) lies toward the upper right, away from the badge in the lower right; at 32
      // px it is (28, 4).
      EXPECT_EQ(png.at(s - s / 8, s / 8), kCream) << "the tile";
      // Within 3 levels: a thin ring covers no pixel of a small image wholly.
      const auto badge_pixels = std::count_if(png.pixels.begin(), png.pixels.end(), [&](Rgba px) {
        return std::abs(px[0] - c.badge[0]) <= 3 && std::abs(px[1] - c.badge[1]) <= 3 &&
               std::abs(px[2] - c.badge[2]) <= 3 && px[3] == 255;
      });
      // At every size, at least eight opaque pixels must lie within three levels of the badge
      // colour on each channel.
      EXPECT_GE(badge_pixels, 8) << "the badge in its own colour";
    }
  }
}

// Exact coordinates are checked only at 32 px. The ASSERT guards the at() calls below.
TEST(Artwork, At32PixelsTheBadgeSitsLowerRightWithItsSign) {
  for (const auto& c : kTrayImages) {
    SCOPED_TRACE(c.state);
    const Png png = load(sized(c.state, 32));
    ASSERT_EQ(png.pixels.size(), 32u * 32u);
    EXPECT_EQ(png.at(16, 15), kRose) << "the mark's stem";
    EXPECT_EQ(png.at(24, 18), c.badge) << "the badge's top";
    // Compares whether the centre pixel is cream with light_centre. The plain green disc must not
    // be cream there, and the other three states must be.
    EXPECT_EQ(png.at(24, 24) == kCream, c.light_centre) << "the badge's centre";
  }
}

// Outside the status corner every tray image is the window icon of its size, pixel for pixel:
// the badge and the light gap around it are all that the states add.
TEST(Artwork, TrayImagesDifferFromTheWindowIconOnlyInTheStatusCorner) {
  for (std::uint32_t size : kTraySizes) {
    SCOPED_TRACE(size);
    const Png window = load(sized("window-icon", size));
    expect_format(window, size);
    ASSERT_FALSE(window.pixels.empty());
    const int s = static_cast<int>(size);
    EXPECT_EQ(window.at(s * 3 / 4, s * 3 / 4), kCream) << "no badge";
    for (const auto& c : kTrayImages) {
      SCOPED_TRACE(c.state);
      const Png png = load(sized(c.state, size));
      ASSERT_EQ(png.pixels.size(), window.pixels.size());
      int differing = 0;
      for (int y = 0; y < s; ++y) {
        for (int x = 0; x < s; ++x) {
          if (png.at(x, y) == window.at(x, y)) continue;
          ++differing;
          // 8x >= 3s and 8y >= 3s put both coordinates at or past three eighths of the side. At 32
          // px, any differing pixel must have x and y of at least 12.
          EXPECT_TRUE(8 * x >= 3 * s && 8 * y >= 3 * s) << "pixel " << x << "," << y;
        }
      }
      // s*s/16 is the area of a square a quarter of the side across: 64 pixels at 32 px and 16 at
      // 16 px.
      EXPECT_GE(differing, s * s / 16) << "a badge of about a quarter of the side across";
    }
  }
}

// Whether the states read apart without colour: each pair, composited over a mid-grey panel
// and reduced to luma (Rec. 709 weights on the sRGB values), must differ by 40 levels or more
// in at least 20 pixels at 32 px (in proportion to the area at other sizes: 5 at 16 px). The
// same holds after simulating protanopia and deuteranopia (Machado, Oliveira & Fernandes 2009,
// severity 1, applied to linear RGB).
using Matrix = std::array<std::array<double, 3>, 3>;

// A named viewer. With no matrix, the composited sRGB values go straight to luma.
struct Vision {
  const char* name;
  std::optional<Matrix> simulation;
};

const Vision kVisions[] = {
    {"normal", std::nullopt},
    {"protanopia", Matrix{{{0.152286, 1.052583, -0.204868},
                           {0.114503, 0.786281, 0.099216},
                           {-0.003882, -0.048116, 1.051998}}}},
    {"deuteranopia", Matrix{{{0.367322, 0.860646, -0.227968},
                             {0.280085, 0.672501, 0.047413},
                             {-0.011820, 0.042940, 0.968881}}}},
};

// The standard sRGB decoding curve, from 0..255 to linear 0..1; to_srgb below is its inverse,
// clamped so the matrix output stays in range.
double to_linear(double v) {
  v /= 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double to_srgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return 255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// For each pixel: composite over grey 128 by alpha, optionally convert to linear light, apply the
// matrix and convert back, then weight the channels into luma. The weights sum to 1, so a fully
// transparent pixel has luma 128.
std::vector<double> luma_over_grey(const Png& png, const Vision& vision) {
  std::vector<double> out;
  for (const Rgba& px : png.pixels) {
    const double alpha = px[3] / 255.0;
    std::array<double, 3> rgb;
    for (std::size_t i = 0; i < 3; ++i) rgb[i] = px[i] * alpha + 128 * (1 - alpha);
    if (vision.simulation) {
      const std::array<double, 3> lin = {to_linear(rgb[0]), to_linear(rgb[1]), to_linear(rgb[2])};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = (*vision.simulation)[i];
        rgb[i] = to_srgb(row[0] * lin[0] + row[1] * lin[1] + row[2] * lin[2]);
      }
    }
    out.push_back(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]);
  }
  return out;
}

TEST(Artwork, EveryPairOfStatesDiffersInLightnessWithAndWithoutColourVision) {
  for (std::uint32_t size : kTraySizes) {
    // Scales the 20 pixels required at 32 px by area and rounds up: 16 px needs 5, 22 px needs
    // ceil(9.45) = 10, and 64 px needs 80.
    const int needed = static_cast<int>(std::ceil(20.0 * size * size / (32.0 * 32.0)));
    for (const Vision& vision : kVisions) {
      std::vector<std::vector<double>> lumas;
      for (const auto& c : kTrayImages) {
        lumas.push_back(luma_over_grey(load(sized(c.state, size)), vision));
        // Stops the test on any image that failed to decode, because the pair loop compares the
        // vectors index by index.
        ASSERT_EQ(lumas.back().size(), std::size_t{size} * size) << sized(c.state, size);
      }
      // Visits each unordered pair once: with four states, that is six pairs for every size and
      // vision.
      for (std::size_t a = 0; a < lumas.size(); ++a) {
        for (std::size_t b = a + 1; b < lumas.size(); ++b) {
          SCOPED_TRACE(std::to_string(size) + " px, " + vision.name + ": " + kTrayImages[a].state +
                       " vs " + kTrayImages[b].state);
          int apart = 0;
          for (std::size_t p = 0; p < lumas[a].size(); ++p) {
            // Counts pixels whose luma differs by at least 40 levels between the two states.
            apart += std::abs(lumas[a][p] - lumas[b][p]) >= 40 ? 1 : 0;
          }
          EXPECT_GE(apart, needed);
        }
      }
    }
  }
}

TEST(Artwork, WindowIconComesInEverySizeTheWindowOffers) {
  // The window icon adds a 128 px size to the tray sizes; sized() still maps 32 to the name
  // without a suffix.
  for (std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u}) {
    SCOPED_TRACE(size);
    const Png png = load(sized("window-icon", size));
    expect_format(png, size);
    if (png.pixels.empty()) continue;
    EXPECT_LT(png.at(0, 0)[3], size >= 32 ? 16 : 160) << "rounded corners fade out";
    // The upper-right pixel (size*7/8, size/8) must be tile colour; at 128 px that is (112, 16).
    EXPECT_EQ(png.at(static_cast<int>(size * 7 / 8), static_cast<int>(size) / 8), kCream);
  }
}

}  // namespace
}  // namespace quorvel
