/*
 * Holds a close back until the quit flag is set: quit_gate asks the page instead, and
 * quit_application sets the flag before it ends the event loop.
 */
#include "app/quit.hpp"

#include "app/state/services.hpp"

namespace quarn::app {

void request_quit(AppContext& app) {
  app.shell.show_main_window();
  app.front_end.emit("quit-requested", nullptr);
}

bool quit_gate(AppContext& app) {
  if (app.services.quit.requested.load()) return true;
  request_quit(app);
  return false;
}

void quit_application(AppContext& app) {
  app.services.quit.requested.store(true);
  app.shell.exit(0);
}

void exit_flush(AppContext& app) {
  // Both flushes run before the wait for sessions to close.
  flush_minute_histories(app.services.fleet);
  app.services.activity->flush();
  close_all_sessions(app.services);
}

}  // namespace quarn::app
