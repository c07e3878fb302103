#pragma once
// The quarn program: one instance per user; the window with the embedded front end; the back end
// (App) behind it. A second start hands its command line to the running instance and ends.
#include "app/app.hpp"

namespace quarn::app {

// Runs the program with its command line until the window is gone, and answers its exit code.
// `options` choose the lock's verification and the update installer (tests replace them); the
// deep links come from the command line.
int run_window(int argc, char** argv, StartOptions options);

}  // namespace quarn::app
