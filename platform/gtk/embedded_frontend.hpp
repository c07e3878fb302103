#pragma once
// The front end and the window icon built into the program (generated at build time).
#include <cstdint>
#include <span>

#include "platform/frontend_assets.hpp"

namespace quarn::platform {

FrontendAssets embedded_frontend_assets();
// The window icon, a 128 x 128 PNG.
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace quarn::platform
