/*
 * Decodes PNG bytes with a gdk-pixbuf loader into tightly packed RGBA pictures. It also builds an
 * icon from a list of PNGs and fails on the first one that does not decode. Each decoded pixbuf
 * first gets an alpha channel, then its rows are copied without any row padding.
 */
#include "shell/tray/images.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace quorvel {
namespace {

Picture to_rgba(GdkPixbuf* pixbuf) {
  // FALSE means no colour is made transparent; the new pixbuf has four channels even when the
  // source had three, so every pixel is four bytes.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);  // copies
  Picture picture;
  picture.width = gdk_pixbuf_get_width(with_alpha);
  picture.height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  // Only width * 4 bytes of each row are kept, because the rowstride can be larger. Example: 16 by
  // 16 reserves 1024 bytes.
  const auto row_bytes = static_cast<std::size_t>(picture.width) * 4;
  picture.rgba.reserve(row_bytes * static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    picture.rgba.insert(picture.rgba.end(), row, row + row_bytes);
  }
  g_object_unref(with_alpha);
  return picture;
}

}  // namespace

std::expected<Picture, std::string> decode_png(std::string_view png) {
  if (png.empty()) return std::unexpected(std::string("the image data is empty"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), &error);
  // A loader must be closed before it goes, once; a write error already says what failed.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // The pixbuf is used only when both the write and the close succeeded. It belongs to the loader,
  // so to_rgba copies it out before the loader is released.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::expected<Picture, std::string> result =
      pixbuf ? std::expected<Picture, std::string>(to_rgba(pixbuf))
             : std::unexpected(std::string(error ? error->message : "no image in the data"));
  g_clear_error(&error);
  g_object_unref(loader);
  return result;
}

std::expected<TrayIcon, std::string> decode_tray_icon(const std::vector<std::string>& pngs) {
  if (pngs.empty()) return std::unexpected(std::string("no image"));
  TrayIcon icon;
  for (const std::string& png : pngs) {
    auto picture = decode_png(png);
    if (!picture) return std::unexpected(picture.error());
    icon.pictures.push_back(std::move(*picture));
  }
  return icon;
}

}  // namespace quorvel
