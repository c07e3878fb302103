// The guarded SSH changes: one at a time in the whole application, each a list of steps pushed
// to the page with "quick-steps", answered with the flow's result.
#include <atomic>
#include <chrono>

#include "app/commands/library_state.hpp"
#include "app/commands/quick.hpp"
#include "core/modules/quick/ssh_change.hpp"

namespace quarn::app {

namespace {

// The SSH change lock, released when the command ends, whatever the outcome.
class SshChangePermit {
 public:
  // Test and set happen in one atomic step: of two commands arriving together, one finds false and
  // stores true, the other finds true and keeps held_ false. A separate read and write could let
  // both through.
  explicit SshChangePermit(std::atomic<bool>& running) : running_(running) {
    bool expected = false;
    held_ = running_.compare_exchange_strong(expected, true);
  }
  // Only the permit that took the flag clears it. Without the check, a refused second command
  // would free the lock on its way out while the first change is still running.
  ~SshChangePermit() {
    if (held_) running_ = false;
  }
  // A copy would carry held_ along and clear the flag twice, the first time while the change could
  // still be under way.
  SshChangePermit(const SshChangePermit&) = delete;
  SshChangePermit& operator=(const SshChangePermit&) = delete;
  bool held() const { return held_; }

 private:
  // A reference to the flag in the application's services, which must outlive the permit.
  std::atomic<bool>& running_;
  bool held_ = false;
};

constexpr std::chrono::seconds kSshChangeLimit{changes::kSshChangeSeconds};

// The steps as the page receives them.
quick::FlowSteps::Emit steps_emit(ipc::Call& call, std::string server_id, std::string op) {
  // The returned function keeps a reference to the front end and its own copies of both strings,
  // but nothing of call itself. The front end must outlive it.
  auto& front_end = call.app.front_end;
  return [&front_end, id = std::move(server_id),
          op = std::move(op)](const std::vector<quick::FlowStep>& steps) {
    // Each event carries the list of steps it was given, with the server id and the op ("sshLogin"
    // or "sshPort") that tell the page which change it belongs to.
    ipc::Json payload = ipc::Json::object();
    payload["serverId"] = id;
    payload["op"] = op;
    payload["steps"] = quick::steps_json(steps);
    front_end.emit("quick-steps", payload);
  };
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
  // A local of the coroutine, so it spans the co_await below and is released on every co_return.
  // It is taken before the lookup and the hold, so a refused second change never reaches the
  // firewall service.
  SshChangePermit permit(call.app.services.quick.ssh_change_running);
  if (!permit.held()) co_return std::unexpected(std::string(quick::kAnotherSshChange));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto hold =
      call.app.services.firewall.hold_server(*id, changes::kSshLoginChange, kSshChangeLimit);
  if (!hold) co_return std::unexpected(hold.error());
  auto changing =
      quick::change_ssh_login(session_pool(call), std::move(*server),
                              steps_emit(call, *id, "sshLogin"), *password_login, *root_login);
  auto result = co_await std::move(changing);
  if (!result) co_return std::unexpected(result.error());
  co_return quick::to_json(*result);
}

runtime::Task<ipc::CommandReply> quick_ssh_port(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto port = args.u16("port");
  if (!port) co_return std::unexpected(port.error());
  SshChangePermit permit(call.app.services.quick.ssh_change_running);
  if (!permit.held()) co_return std::unexpected(std::string(quick::kAnotherSshChange));
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto hold =
      call.app.services.firewall.hold_server(*id, changes::kSshPortChange, kSshChangeLimit);
  if (!hold) co_return std::unexpected(hold.error());
  // Handed to the flow, which can thereby store the new port without knowing the library. It has
  // its own copy of the id, since the looked-up record is moved into the flow, and refers to
  // state, which must outlive it.
  quick::SavePort save_port = [&state, server_id = *id](std::uint16_t new_port) {
    // Edits the library's current record and not the copy the flow works on, so going from 22 to
    // 2222 touches the port and leaves other fields as they are. The result of writing the file
    // goes back to the flow.
    state.change_servers([&](std::vector<store::Server>& servers) {
      for (auto& s : servers)
        if (s.id == server_id) s.port = new_port;
    });
    return save_servers(state);
  };
  auto changing =
      quick::change_ssh_port(session_pool(call), std::move(*server),
                             steps_emit(call, *id, "sshPort"), *port, std::move(save_port));
  auto result = co_await std::move(changing);
  if (!result) co_return std::unexpected(result.error());
  co_return quick::to_json(*result);
}

}  // namespace quarn::app
