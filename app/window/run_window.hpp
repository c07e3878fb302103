#pragma once
// The quarn program: one instance per user; the window with the embedded front end; the back end
// (App) behind it. A second start hands its command line to the running instance and ends.
#include <functional>
#include <memory>

#include "app/app.hpp"

namespace quarn::app {

// Runs the program with its command line until the window is gone, and answers its exit code.
// `options` choose the lock's verification and the update installer (tests replace them); the
// deep links come from the command line.
// A test build may put a shell of its own in front of the window's (`wrap_shell`, e.g. scripted
// file choosers); the shipping program passes none.
using ShellWrapper =
    std::function<std::unique_ptr<platform::Shell>(platform::Shell& window_shell)>;
int run_window(int argc, char** argv, StartOptions options, ShellWrapper wrap_shell = {});

}  // namespace quarn::app
