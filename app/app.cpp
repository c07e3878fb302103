#include "app/app.hpp"

namespace quarn::app {

struct AppServices {};

struct App::Impl {
  platform::Shell& shell;
  ipc::FrontEnd& front_end;
  std::unique_ptr<AppServices> services;
  StartOptions options;
};

std::expected<std::unique_ptr<App>, std::string> App::start(platform::Shell& shell,
                                                            ipc::FrontEnd& front_end,
                                                            StartOptions options) {
  return std::make_unique<App>(shell, front_end, std::make_unique<AppServices>(), options);
}

App::App(platform::Shell& shell, ipc::FrontEnd& front_end, std::unique_ptr<AppServices> services,
         StartOptions options)
    : impl_(std::make_unique<Impl>(shell, front_end, std::move(services), options)) {}

App::~App() = default;

void App::handle_ipc(std::string_view, std::string_view) {}
bool App::on_close_requested() {
  return true;
}
void App::on_window_destroyed() {}
void App::on_focus_changed(bool) {}
void App::on_menu_event(std::string_view) {}
void App::on_tray_menu_event(std::string_view) {}
void App::on_second_instance(std::vector<std::string>) {}
void App::wait_idle() {}
AppServices& App::services() {
  return *impl_->services;
}

}  // namespace quarn::app
