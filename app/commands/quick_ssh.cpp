// The guarded SSH changes: one at a time in the whole application, each a list of steps pushed
// to the page with "quick-steps", answered with the flow's result.
#include <chrono>

#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "core/modules/quick/fresh_login.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/modules/quick/ssh_flows.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

namespace {

// The SSH change lock, released when the command ends, whatever the outcome.
class SshChangePermit {
 public:
  explicit SshChangePermit(std::atomic<bool>& running) : running_(running) {
    bool expected = false;
    held_ = running_.compare_exchange_strong(expected, true);
  }
  ~SshChangePermit() {
    if (held_) running_ = false;
  }
  SshChangePermit(const SshChangePermit&) = delete;
  SshChangePermit& operator=(const SshChangePermit&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& running_;
  bool held_ = false;
};

quick::FlowEnv flow_env(ipc::Call& call, const store::Server& server,
                        std::shared_ptr<ssh::Session> session, std::string op) {
  auto& front_end = call.app.front_end;
  auto& store = credentials(call);
  quick::FlowEnv env;
  env.run_step = [session](std::string vars, std::string script,
                           std::optional<std::string> stdin_bytes) {
    return ssh::ssh_exec_collect(*session,
                                 vars + "\n" + std::string(quick::kSshdFlowPrelude) + "\n" + script,
                                 std::move(stdin_bytes), 60s, true);
  };
  env.run_plain = [session](std::string command) {
    return ssh::ssh_exec_collect(*session, std::move(command), std::nullopt, 20s, false);
  };
  env.login = [&store, server](std::uint16_t port, bool key_only, std::string command) {
    return quick::fresh_login(store, server, port, key_only, std::move(command));
  };
  env.sleep = [](std::chrono::seconds d) { return runtime::sleep_for(d); };
  env.nonce = [] { return quick::new_nonce(); };
  env.emit = [&front_end, id = server.id, op](const std::vector<quick::FlowStep>& steps) {
    ipc::Json payload = ipc::Json::object();
    payload["serverId"] = id;
    payload["op"] = op;
    payload["steps"] = quick::steps_json(steps);
    front_end.emit("quick-steps", payload);
  };
  return env;
}

}  // namespace

runtime::Task<ipc::CommandReply> quick_ssh_login(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto password_login = args.boolean("passwordLogin");
  if (!password_login) co_return std::unexpected(password_login.error());
  auto root_login = args.text("rootLogin");
  if (!root_login) co_return std::unexpected(root_login.error());
  SshChangePermit permit(call.app.services.quick.ssh_change_running);
  if (!permit.held()) co_return std::unexpected(std::string(quick::kAnotherSshChange));
  auto starting = connect_server_by_id(call, *id);
  auto start = co_await std::move(starting);
  if (!start) co_return std::unexpected(start.error());
  auto env = flow_env(call, start->server, start->session, "sshLogin");
  quick::FlowSteps steps(quick::ssh_login_titles(start->server, *password_login), env.emit);
  auto probing = ssh::ssh_probe_privilege(*start->session);
  const auto mode = co_await std::move(probing);
  auto running = quick::ssh_login_flow(std::move(env), steps, start->server, mode,
                                       *password_login, *root_login);
  const auto result = co_await std::move(running);
  co_return quick::to_json(result);
}

runtime::Task<ipc::CommandReply> quick_ssh_port(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto port = args.u16("port");
  if (!port) co_return std::unexpected(port.error());
  SshChangePermit permit(call.app.services.quick.ssh_change_running);
  if (!permit.held()) co_return std::unexpected(std::string(quick::kAnotherSshChange));
  auto starting = connect_server_by_id(call, *id);
  auto start = co_await std::move(starting);
  if (!start) co_return std::unexpected(start.error());
  auto env = flow_env(call, start->server, start->session, "sshPort");
  quick::FlowSteps steps(quick::ssh_port_titles(*port), env.emit);
  auto probing = ssh::ssh_probe_privilege(*start->session);
  const auto mode = co_await std::move(probing);
  auto running = quick::ssh_port_flow(std::move(env), steps, start->server, mode, *port);
  auto outcome = co_await std::move(running);
  if (!outcome.result.ok) co_return quick::to_json(outcome.result);

  // The server runs on the new port: trust the key it showed there, save the port, and let the
  // next command connect anew.
  if (outcome.new_port_key) quick::trust_key_on_port(start->server, *port, *outcome.new_port_key);
  auto& state = app_state(call);
  state.change_servers([&](std::vector<store::Server>& servers) {
    for (auto& s : servers)
      if (s.id == *id) s.port = *port;
  });
  if (auto saved = save_servers(state); !saved) {
    outcome.result.summary += " The new port could not be saved in Quarn: " + saved.error();
    steps.set(8, "failed", saved.error());
  } else {
    steps.set(8, "done", "");
  }
  auto dropping = ssh::session_manager_drop(session_pool(call), *id);
  co_await std::move(dropping);
  co_return quick::to_json(outcome.result);
}

}  // namespace quarn::app
