#pragma once
// The back end of the desktop shell: managed state, the IPC dispatcher, the quit gate and the
// window, menu and tray hooks. The window (app/main.cpp) and the headless driver (quarn-ipc) both
// build one App with App::start and forward their events to it; nothing here touches GTK.
#include "app/ipc/command.hpp"
#include "app/ipc/front_end.hpp"
#include "app/update/updater.hpp"
#include "platform/shell.hpp"
#include "platform/user_verifier.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

struct AppServices;  // the managed state objects, defined in app/state/services.hpp

struct StartOptions {
  // True for the window, false for quarn-ipc (no tray icon, no focus tracking).
  bool with_window = true;
  // The quarn: links of the command line, which the page asks for when it starts.
  std::vector<std::string> start_links;
  // A developer route the page opens at start-up; the shipped program names none, test builds
  // of the window may.
  std::string startup_route;
  // The lock's user verification; the account password checked by PAM when not set.
  std::shared_ptr<platform::UserVerifier> verifier;
  // Installs a verified update package; apt-get through pkexec when not set.
  update::Installer installer;
  // Commands this host answers beside the command table (whose names win). The window adds
  // none; quarn-ipc adds its test tooling here, so that it never ships in the app.
  std::vector<ipc::Command> extra_commands;
};

class App {
 public:
  // Loads the settings and the library from the data directory and builds the managed state.
  // Fails with the user's sentence when the data directory cannot be used.
  static std::expected<std::unique_ptr<App>, std::string> start(platform::Shell& shell,
                                                                ipc::FrontEnd& front_end,
                                                                StartOptions options = {});

  App(platform::Shell& shell, ipc::FrontEnd& front_end, std::unique_ptr<AppServices> services,
      StartOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One request {"id":N,"cmd":"name","args":{...}} from a page loaded from `origin`. Returns at
  // once; the answer comes back through FrontEnd::reply from the dispatcher's own thread.
  void handle_ipc(std::string_view request_json, std::string_view origin);

  // The quit gate: true lets the window close, false keeps it (the page was asked instead).
  bool on_close_requested();
  // The exit flush: pending saves, sessions closed, metrics written. Runs once; later calls are
  // ignored. Blocks until done (the window is already gone).
  void on_window_destroyed();
  void on_focus_changed(bool focused);
  void on_menu_event(std::string_view id);
  void on_tray_menu_event(std::string_view id);
  // Arguments of a second launch (deep links among them) and its launcher's activation token ("" for
  // none), handed over by the single instance.
  void on_second_instance(std::vector<std::string> args, std::string_view activation_token);
  // Local files dropped on the window from the desktop: "files-dropped" with their paths.
  void on_files_dropped(std::vector<std::string> paths);

  // Waits until every request started so far has answered (quarn-ipc at end of input).
  void wait_idle();
  // Ends the runs that only a page would wait for, as a quit does (quarn-ipc at the end of its
  // input, before it waits): the database client's console sessions and queries end on their
  // servers, and their requests answer so.
  void end_server_runs();

  AppServices& services();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::app
