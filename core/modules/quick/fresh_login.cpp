#include "core/modules/quick/fresh_login.hpp"

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session_manager.hpp"

namespace quarn::quick {

runtime::Task<ssh::ExecOutput> fresh_login_exec(secrets::CredentialStore& credentials,
                                                store::Server server, std::uint16_t port,
                                                bool key_only, std::string command) {
  server.port = port;
  auto secrets = secrets::load_server_secrets(credentials, server.id);
  if (key_only) secrets.password.reset();
  auto connecting = ssh::ssh_connect_and_authenticate(server, secrets, std::chrono::seconds(10));
  auto session = co_await std::move(connecting);
  if (!session) {
    ssh::ExecOutput failed;
    failed.stderr_text = ssh::connect_error_text(session.error());
    failed.exit_code = -1;
    co_return failed;
  }
  auto running = ssh::ssh_exec_channel(**session, std::move(command), std::nullopt,
                                       std::chrono::seconds(20));
  auto out = co_await std::move(running);
  auto closing = ssh::close_connection(**session);
  co_await std::move(closing);
  co_return out;
}

}  // namespace quarn::quick
