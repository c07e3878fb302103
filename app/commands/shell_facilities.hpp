#pragma once
// The page's calls of the shell's own facilities beyond windows: the app's identity, events sent
// and listened to, path helpers and the user's folders, pictures, and the menu and tray
// operations (Quarn builds both itself, so those answer why the page cannot).
#include "app/ipc/command.hpp"

#include <span>

namespace quarn::app {

std::span<const ipc::Command> shell_facilities();

}  // namespace quarn::app
