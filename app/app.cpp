#include "app/app.hpp"

#include "app/background.hpp"
#include "app/commands/facilities.hpp"
#include "app/ipc/dispatcher.hpp"
#include "app/ipc/request.hpp"
#include "app/lock/lock.hpp"
#include "app/menu_events.hpp"
#include "app/quit.hpp"
#include "app/state/services.hpp"
#include "app/tray.hpp"
#include "platform/access_policy.hpp"
#include "platform/pam_verifier.hpp"

#include <condition_variable>
#include <cstdio>
#include <thread>

namespace quarn::app {

struct App::Impl {
  Impl(platform::Shell& shell, ipc::FrontEnd& front_end, std::unique_ptr<AppServices> state,
       StartOptions start)
      : services(std::move(state)),
        options(std::move(start)),
        verifier(options.verifier ? options.verifier
                                  : std::make_shared<platform::PamVerifier>(shell)),
        updater(update::update_settings_from_build(),
                options.installer ? options.installer : &update::install_over_package,
                options.installer ? update::InstallRefusal{} : &update::own_install_refusal),
        links(options.start_links),
        context{shell, front_end, *services, *verifier, updater, tray, links,
                options.startup_route},
        work(asio::make_work_guard(dispatcher)),
        dispatcher_thread([this] { dispatcher.run(); }) {}

  ~Impl() {
    // Once the guard is gone, run() returns when its queue is empty, so requests already posted
    // still run before the join completes and the other members are destroyed.
    work.reset();
    dispatcher_thread.join();
  }

  const ipc::Command* extra_command(std::string_view name) const {
    for (const auto& command : options.extra_commands)
      if (command.name == name) return &command;
    return nullptr;
  }

  void finished() {
    // Must run once per counted request, from whichever reply callback answers it. in_flight is
    // unsigned, so one call too many at zero would wrap it and wait_idle would not return.
    std::lock_guard guard(idle_mutex);
    if (--in_flight == 0) idle.notify_all();
  }

  std::unique_ptr<AppServices> services;
  StartOptions options;
  // context holds only a plain reference to the verifier; this pointer keeps it alive.
  std::shared_ptr<platform::UserVerifier> verifier;
  update::Updater updater;
  TrayView tray;
  DeepLinkQueue links;
  AppContext context;
  Background background;

  std::mutex idle_mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;
  std::once_flag flushed;

  // Requests are taken off the GTK main loop at once and dispatched here, one at a time, so that
  // a synchronous command replies before its dispatch returns without stalling the window.
  asio::io_context dispatcher;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread dispatcher_thread;
};

std::expected<std::unique_ptr<App>, std::string> App::start(platform::Shell& shell,
                                                            ipc::FrontEnd& front_end,
                                                            StartOptions options) {
  auto services = load_services();
  if (!services) return std::unexpected(services.error());
  return std::make_unique<App>(shell, front_end, std::move(*services), std::move(options));
}

App::App(platform::Shell& shell, ipc::FrontEnd& front_end, std::unique_ptr<AppServices> services,
         StartOptions options)
    : impl_(std::make_unique<Impl>(shell, front_end, std::move(services), std::move(options))) {
  // The lock at start sends no "app-lock": the page asks for the state when it loads.
  if (lock_settings(*impl_->services).require_unlock) impl_->services->lock.locked.store(true);
  if (impl_->options.with_window) sync_tray_icon(impl_->context);
  // Comes last, so that the loops start with the lock flag already set.
  start_background_loops(impl_->context, impl_->background);
}

App::~App() {
  // The loops refer to members of Impl, so they must have ended before impl_ is destroyed. When
  // on_window_destroyed has already stopped them, running is 0 and this returns at once.
  stop_background_loops(impl_->background);
}

void App::handle_ipc(std::string_view request_json, std::string_view origin) {
  ipc::FrontEnd& front_end = impl_->context.front_end;
  auto request = ipc::read_request(request_json);
  if (!request) {
    // A reply is addressed by request id; without one the error can only go to stderr.
    if (request.error().id)
      front_end.reply(*request.error().id, false, request.error().message);
    else
      std::fprintf(stderr, "[ipc] a request was dropped: %s\n", request.error().message.c_str());
    return;
  }
  // A refused call is answered here on the caller's thread and is not counted, so wait_idle does
  // not wait for it.
  if (auto admitted = platform::admit_call(request->command, origin); !admitted) {
    front_end.reply(request->id, false, admitted.error());
    return;
  }
  {
    // Counting must come before the post. Otherwise the dispatcher could answer first and lower
    // the count below zero, or wait_idle could see 0 with a request still queued.
    std::lock_guard guard(impl_->idle_mutex);
    ++impl_->in_flight;
  }
  ipc::Invocation invocation{
      std::move(request->command), std::move(request->arguments),
      [impl = impl_.get(), id = request->id](bool ok, const ipc::Json& value) {
        impl->context.front_end.reply(id, ok, value);
        impl->finished();
      },
      [impl = impl_.get(), id = request->id](json::Text value) {
        impl->context.front_end.reply_text(id, value);
        impl->finished();
      }};
  asio::post(impl_->dispatcher, [impl = impl_.get(), invocation = std::move(invocation)]() mutable {
    // The first match wins: facilities, then the command table, then the host's extra commands. An
    // unknown name is answered through invocation.reply too, which also lowers the count.
    const ipc::Command* command = find_facility(invocation.command);
    if (!command) command = ipc::find_command(invocation.command);
    if (!command) command = impl->extra_command(invocation.command);
    if (command)
      ipc::run_command(*command, invocation, impl->context);
    else
      invocation.reply(false, ipc::unknown_command_text(invocation.command));
  });
}

bool App::on_close_requested() {
  return quit_gate(impl_->context);
}

void App::on_window_destroyed() {
  std::call_once(impl_->flushed, [this] {
    // The loops end first, so that neither is still at work on the state while exit_flush runs.
    stop_background_loops(impl_->background);
    exit_flush(impl_->context);
  });
}

void App::on_focus_changed(bool focused) {
  if (focused)
    lock_focus_gained(impl_->context);
  else
    lock_focus_lost(impl_->context);
}

void App::on_menu_event(std::string_view id) {
  // The app:: qualifier is needed: inside the class the bare name finds this member instead of the
  // free function.
  app::on_menu_event(impl_->context, id);
}

void App::on_tray_menu_event(std::string_view id) {
  app::on_tray_menu_event(impl_->context, id);
}

void App::on_second_instance(std::vector<std::string> args, std::string_view activation_token) {
  auto links = deep_links(args);
  // The page gets the event only when hand_over returns true; the window is shown either way, also
  // for a launch without links.
  if (!links.empty() && impl_->links.hand_over(links))
    impl_->context.front_end.emit("deep-link://new-url", links);
  impl_->context.shell.show_main_window_for_launch(activation_token);
}

void App::on_files_dropped(std::vector<std::string> paths) {
  impl_->context.front_end.emit("files-dropped", paths);
}

void App::wait_idle() {
  std::unique_lock guard(impl_->idle_mutex);
  impl_->idle.wait(guard, [this] { return impl_->in_flight == 0; });
}

void App::end_server_runs() { app::end_server_runs(*impl_->services); }

AppServices& App::services() {
  return *impl_->services;
}

}  // namespace quarn::app
