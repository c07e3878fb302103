#pragma once
// The token a launcher gives the program it starts, so that the window the user asked for may take
// the focus on a desktop that stops windows from stealing it: XDG_ACTIVATION_TOKEN (Wayland's
// xdg-activation) or DESKTOP_STARTUP_ID (X11 startup notification). A later start passes its
// token on to the running instance, whose window is the one that then comes to the front.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

// Longer than any launcher makes one; a longer text is not taken as a token.
constexpr std::size_t max_activation_token = 512;

// One to max_activation_token printable ASCII characters (space included). The token comes from
// another process and ends up in a window property and a compositor request.
bool valid_activation_token(std::string_view token);

// The token this process was started with: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; "" when
// neither holds a valid one. Read it before GTK starts, which takes DESKTOP_STARTUP_ID out of the
// environment.
std::string launcher_activation_token();

// The X server time of the user's action in an X11 startup id ("..._TIME<digits>", the last such
// part): what the window manager weighs the focus request against. None when the id has no usable
// time (0 is X's "current time", no time at all).
std::optional<std::uint32_t> startup_id_time(std::string_view id);

}  // namespace quarn::platform
