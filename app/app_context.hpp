#pragma once
// The application handle that commands and event handlers receive: the window side (shell), the
// way to the page (events, channels) and the managed state.
#include "app/deep_link_queue.hpp"
#include "app/ipc/front_end.hpp"
#include "platform/shell.hpp"

#include <string>
#include <vector>

namespace quarn::platform {
class UserVerifier;
}

namespace quarn::update {
class Updater;
}

namespace quarn::app {

struct AppServices;
struct TrayView;

struct AppContext {
  platform::Shell& shell;
  ipc::FrontEnd& front_end;
  AppServices& services;
  platform::UserVerifier& verifier;  // the lock's account check
  update::Updater& updater;
  TrayView& tray;
  // The quarn: links the program was started with, and those handed over before the page listens.
  DeepLinkQueue& deep_links;
  // The developer start-up route; empty for none.
  const std::string& startup_route;
};

}  // namespace quarn::app
