#pragma once
// The page's window and web-view queries ("plugin:window|…", "plugin:webview|…"): the main
// window's title, geometry, state, monitors and theme as the window system reports them, and the
// maximize toggle of its drag areas.
#include "app/ipc/command.hpp"

#include <span>

namespace quarn::app {

std::span<const ipc::Command> window_facilities();

}  // namespace quarn::app
