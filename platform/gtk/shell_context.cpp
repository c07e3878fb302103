/*
 * Decodes image bytes through gdk-pixbuf into tightly packed RGBA pixels and bundles the start-up
 * values for the window. The two public decoders differ only in the loader they create;
 * decode_with takes it over, releases it and gives an empty optional when a step fails or the
 * result is not 8-bit RGB.
 */
#include "platform/gtk/shell_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace quarn::platform {

namespace {

std::optional<RgbaImage> decode_with(GdkPixbufLoader* loader, std::span<const std::uint8_t> png) {
  if (loader == nullptr) return std::nullopt;
  // The loader is closed in every case, also after a failed write.
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closing finishes the decoding, so a truncated image can still fail here after a successful
  // write.
  const bool loaded = gdk_pixbuf_loader_close(loader, nullptr) && written;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<RgbaImage> image;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    // Returns a new pixbuf that must be released here, while `pixbuf` itself belongs to the
    // loader.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* data = gdk_pixbuf_read_pixels(rgba);
    image.emplace();
    image->width = static_cast<std::uint32_t>(width);
    image->height = static_cast<std::uint32_t>(height);
    image->pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
      // Rows start `stride` bytes apart, which may include padding, so only the pixels are copied:
      // a width of 3 takes 12 bytes from each row.
      const guint8* line = data + static_cast<std::ptrdiff_t>(row) * stride;
      image->pixels.insert(image->pixels.end(), line, line + width * 4);
    }
    g_object_unref(rgba);
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  return decode_with(gdk_pixbuf_loader_new_with_type("png", nullptr), png);
}

std::optional<RgbaImage> decode_picture(std::span<const std::uint8_t> bytes) {
  return decode_with(gdk_pixbuf_loader_new(), bytes);
}

ShellContext build_shell_context(FrontendAssets assets, std::span<const std::uint8_t> icon_png) {
  return ShellContext{
      .configuration = &app_configuration(),
      .package = &package_details(),
      .default_window_icon = decode_png(icon_png),
      .assets = assets,
  };
}

}  // namespace quarn::platform
