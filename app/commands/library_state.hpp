#pragma once
// What the library, settings and backup commands reach of the managed state: the application
// state, its session pool and the credential store behind the pool.
#include "app/ipc/command.hpp"
#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/session_manager.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quarn::app {

inline AppState& app_state(ipc::Call& call) {
  return *call.app.services.app_state;
}
inline ssh::SessionManager& session_pool(ipc::Call& call) {
  return *app_state(call).sessions;
}
inline secrets::CredentialStore& credentials(ipc::Call& call) {
  return *session_pool(call).credentials;
}
// The data directory of this state: the folder of "servers.json".
inline std::filesystem::path data_folder(ipc::Call& call) {
  return app_state(call).servers_file().parent_path();
}

// A saved server with its pooled session, connected first when it has none.
struct ConnectedServer {
  store::Server server;
  std::shared_ptr<ssh::Session> session;
};
// Fails with the user's sentence: an unknown id, or the connection error's text.
runtime::Task<std::expected<ConnectedServer, std::string>> connect_server_by_id(
    ipc::Call& call, const std::string& id);

}  // namespace quarn::app
