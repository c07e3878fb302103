#pragma once
// Everything the window takes from the program before it opens: the configuration, the package
// details, the default window icon and the embedded front end. Built once, on a thread of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/app_configuration.hpp"
#include "platform/frontend_assets.hpp"
#include "platform/shell.hpp"

namespace quarn::platform {

struct ShellContext {
  const AppConfiguration* configuration;
  const PackageDetails* package;
  std::optional<RgbaImage> default_window_icon;
  FrontendAssets assets;
};

// The icon is absent when `icon_png` cannot be decoded; nothing else depends on it.
ShellContext build_shell_context(FrontendAssets assets, std::span<const std::uint8_t> icon_png);

// Decodes a PNG into RGBA pixels; none when it is not a readable image.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png);
// The same for any format the desktop's image loader reads (PNG, JPEG, ICO, ...).
std::optional<RgbaImage> decode_picture(std::span<const std::uint8_t> bytes);

}  // namespace quarn::platform
