#include "core/modules/quick/ssh_change.hpp"

#include <chrono>

#include "core/modules/quick/fresh_login.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

namespace {

FlowEnv flow_env(secrets::CredentialStore& store, const store::Server& server,
                 std::shared_ptr<ssh::Session> session, FlowSteps::Emit emit) {
  FlowEnv env;
  env.run_step = [session](std::string vars, std::string script,
                           std::optional<std::string> stdin_bytes) {
    return ssh::ssh_exec_collect(*session,
                                 vars + "\n" + std::string(kSshdFlowPrelude) + "\n" + script,
                                 std::move(stdin_bytes), 60s, true);
  };
  env.run_plain = [session](std::string command) {
    return ssh::ssh_exec_collect(*session, std::move(command), std::nullopt, 20s, false);
  };
  env.login = [&store, server](std::uint16_t port, bool key_only, std::string command) {
    return fresh_login(store, server, port, key_only, std::move(command));
  };
  env.sleep = [](std::chrono::seconds d) { return runtime::sleep_for(d); };
  env.nonce = [] { return new_nonce(); };
  env.emit = std::move(emit);
  return env;
}

// Kept alive by the caller: sessions, server.
runtime::Task<std::expected<std::shared_ptr<ssh::Session>, std::string>> connect(
    ssh::SessionManager& sessions, const store::Server& server) {
  auto connecting = ssh::session_manager_get_or_connect(sessions, server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(ssh::connect_error_text(session.error()));
  co_return std::move(*session);
}

}  // namespace

runtime::Task<std::expected<FlowResult, std::string>> change_ssh_login(
    ssh::SessionManager& sessions, store::Server server, FlowSteps::Emit emit, bool password_login,
    std::string root_login) {
  auto connecting = connect(sessions, server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(session.error());
  auto env = flow_env(*sessions.credentials, server, *session, std::move(emit));
  FlowSteps steps(ssh_login_titles(server, password_login), env.emit);
  auto probing = ssh::ssh_probe_privilege(**session);
  const auto mode = co_await std::move(probing);
  auto running =
      ssh_login_flow(std::move(env), steps, server, mode, password_login, std::move(root_login));
  co_return co_await std::move(running);
}

runtime::Task<std::expected<FlowResult, std::string>> change_ssh_port(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      FlowSteps::Emit emit,
                                                                      std::uint16_t port,
                                                                      SavePort save_port) {
  auto connecting = connect(sessions, server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(session.error());
  auto env = flow_env(*sessions.credentials, server, *session, std::move(emit));
  FlowSteps steps(ssh_port_titles(port), env.emit);
  auto probing = ssh::ssh_probe_privilege(**session);
  const auto mode = co_await std::move(probing);
  auto running = ssh_port_flow(std::move(env), steps, server, mode, port);
  auto outcome = co_await std::move(running);
  if (!outcome.result.ok) co_return std::move(outcome.result);

  // The server runs on the new port: trust the key it showed there, save the port, and let the
  // next command connect anew.
  if (outcome.new_port_key) trust_key_on_port(server, port, *outcome.new_port_key);
  if (auto saved = save_port(port); !saved) {
    outcome.result.summary += " The new port could not be saved in Quarn: " + saved.error();
    steps.set(8, "failed", saved.error());
  } else {
    steps.set(8, "done", "");
  }
  auto dropping = ssh::session_manager_drop(sessions, server.id);
  co_await std::move(dropping);
  co_return std::move(outcome.result);
}

}  // namespace quarn::quick
