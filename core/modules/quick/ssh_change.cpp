#include "core/modules/quick/ssh_change.hpp"

#include <chrono>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/quick/fresh_login.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

namespace {

// The flow's session, taken anew when the connection it ran on has gone (the server restarted, or
// its sshd dropped the connection): the undo and the marker's release still reach the server on
// its old port. A command that could not be started on a closed connection never ran.
struct FlowLink {
  ssh::SessionManager* sessions;
  store::Server server;
  std::shared_ptr<ssh::Session> session;
  int reconnects_left = 4;  // for the whole flow: a server that stays away costs it a minute once
};

runtime::Task<ssh::ExecOutput> flow_exec(std::shared_ptr<FlowLink> link, std::string command,
                                         std::optional<std::string> stdin_bytes,
                                         std::chrono::seconds limit, bool privileged) {
  // A restarting server takes a while to take logins again.
  for (bool first = true; link->session->closed() && link->reconnects_left > 0; first = false) {
    --link->reconnects_left;
    if (!first) {
      auto pausing = runtime::sleep_for(5s);
      co_await std::move(pausing);
    }
    auto connecting = ssh::session_manager_get_or_connect(*link->sessions, link->server);
    auto fresh = co_await std::move(connecting);
    if (fresh) link->session = std::move(*fresh);
  }
  auto running = ssh::ssh_exec_collect(*link->session, std::move(command), std::move(stdin_bytes),
                                       limit, privileged);
  co_return co_await std::move(running);
}

FlowEnv flow_env(ssh::SessionManager& sessions, const store::Server& server,
                 std::shared_ptr<ssh::Session> session, FlowSteps::Emit emit) {
  auto& store = *sessions.credentials;
  auto link = std::make_shared<FlowLink>(FlowLink{&sessions, server, std::move(session)});
  FlowEnv env;
  env.run_step = [link](std::string vars, std::string script,
                        std::optional<std::string> stdin_bytes) {
    return flow_exec(link, vars + "\n" + sshd_flow_prelude() + "\n" + script, std::move(stdin_bytes),
                     60s, true);
  };
  env.run_plain = [link](std::string command) {
    return flow_exec(link, std::move(command), std::nullopt, 20s, false);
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

// The server's marker for the change, taken in the first step: while another change that can cut
// SSH runs there or a rollback is pending, that step fails with the sentence and nothing runs.
// Kept alive by the caller: env, steps, claim.
runtime::Task<bool> claim_server(FlowEnv& env, FlowSteps& steps, const changes::ChangeClaim& claim) {
  steps.running(0);
  auto claiming = env.run_step("", changes::change_claim_lines(&claim) + "echo QUARN_CLAIMED\n",
                               std::nullopt);
  const auto out = co_await std::move(claiming);
  if (out.exit_code == 0 && out.stdout_text.find("QUARN_CLAIMED") != std::string::npos) co_return true;
  const auto busy = changes::change_busy(out.stdout_text);
  steps.set(0, "failed", busy ? changes::change_busy_text(*busy) : ssh::exec_output_error_text(out));
  co_return false;
}

// Kept alive by the caller: env.
runtime::Task<void> release_server(FlowEnv& env, std::string token) {
  auto releasing = env.run_step("", changes::change_release_line(token), std::nullopt);
  co_await std::move(releasing);
}

// Shared by both changes for a claim that was not granted; the flow has not started at that point.
FlowResult step1_refused() {
  return FlowResult{false, std::string(kStep1Unchanged), {}};
}

}  // namespace

runtime::Task<std::expected<FlowResult, std::string>> change_ssh_login(
    ssh::SessionManager& sessions, store::Server server, FlowSteps::Emit emit, bool password_login,
    std::string root_login) {
  auto connecting = connect(sessions, server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(session.error());
  auto env = flow_env(sessions, server, *session, std::move(emit));
  FlowSteps steps(ssh_login_titles(server, password_login), env.emit);
  auto probing = ssh::ssh_probe_privilege(**session);
  const auto mode = co_await std::move(probing);
  const auto claim =
      changes::new_change_claim(changes::kSshLoginChange, changes::kSshChangeSeconds);
  if (mode != ssh::SudoMode::unavailable) {
    auto claiming = claim_server(env, steps, claim);
    if (!co_await std::move(claiming)) co_return step1_refused();
  }
  auto running = ssh_login_flow(env, steps, server, mode, password_login, std::move(root_login));
  const auto result = co_await std::move(running);
  auto releasing = release_server(env, claim.token);
  co_await std::move(releasing);
  co_return result;
}

runtime::Task<std::expected<FlowResult, std::string>> change_ssh_port(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      FlowSteps::Emit emit,
                                                                      std::uint16_t port,
                                                                      SavePort save_port) {
  auto connecting = connect(sessions, server);
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(session.error());
  auto env = flow_env(sessions, server, *session, std::move(emit));
  FlowSteps steps(ssh_port_titles(port), env.emit);
  auto probing = ssh::ssh_probe_privilege(**session);
  const auto mode = co_await std::move(probing);
  const auto claim =
      changes::new_change_claim(changes::kSshPortChange, changes::kSshChangeSeconds);
  if (mode != ssh::SudoMode::unavailable) {
    auto claiming = claim_server(env, steps, claim);
    if (!co_await std::move(claiming)) co_return step1_refused();
  }
  auto running = ssh_port_flow(env, steps, server, mode, port);
  auto outcome = co_await std::move(running);
  auto releasing = release_server(env, claim.token);
  co_await std::move(releasing);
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
