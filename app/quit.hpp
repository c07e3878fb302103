#pragma once
// Quitting is a conversation with the page: closing asks it ("quit-requested"), it answers with
// app_quit. When the window is gone the exit flush writes the fleet metrics and closes the
// sessions.
#include "app/app_context.hpp"

namespace quarn::app {

// Brings the window forward and emits "quit-requested".
void request_quit(AppContext& app);
// The quit gate: true lets the window close (app_quit ran), else asks the page.
bool quit_gate(AppContext& app);
// Sets the quit flag and ends the event loop with code 0.
void quit_application(AppContext& app);
// Writes the pending fleet metrics, then closes every pooled SSH session, waiting for each.
void exit_flush(AppContext& app);

}  // namespace quarn::app
