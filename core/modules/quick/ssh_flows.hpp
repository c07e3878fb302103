#pragma once
// The two guarded changes of the SSH daemon, the login rules and the port: the step list pushed
// to the front end after every change, the proof over a brand-new login, and the undo. The
// flows reach the server only through the environment they are given, so that the order of
// their steps and their texts can be followed without a server.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/quick/fresh_login.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

struct FlowStep {
  std::string title;
  std::string state;  // "pending", "running", "done", "failed", "skipped"
  std::string detail;
};

struct FlowResult {
  bool ok = false;
  std::string summary;
  std::optional<std::uint16_t> new_port;
};

class FlowSteps {
 public:
  using Emit = std::function<void(const std::vector<FlowStep>&)>;
  // Every step pending; emits once.
  FlowSteps(const std::vector<std::string>& titles, Emit emit);
  void running(size_t index);
  void set(size_t index, std::string state, std::string detail);
  const std::vector<FlowStep>& steps() const { return steps_; }

 private:
  std::vector<FlowStep> steps_;
  Emit emit_;
};

struct FlowEnv {
  // One step script: the vars line, the prelude and the script, privileged, 60 s.
  std::function<runtime::Task<ssh::ExecOutput>(std::string vars, std::string script,
                                               std::optional<std::string> stdin_bytes)>
      run_step;
  // A command as the login user, without the prelude (20 s).
  std::function<runtime::Task<ssh::ExecOutput>(std::string command)> run_plain;
  // One command over a new, unpooled login on a port.
  std::function<runtime::Task<FreshLogin>(std::uint16_t port, bool key_only, std::string command)>
      login;
  std::function<runtime::Task<void>(std::chrono::seconds)> sleep;
  std::function<std::string()> nonce;
  FlowSteps::Emit emit;
};

// Up to three logins 2 s apart; the nonce, when given, must come back. Success gives the key the
// server showed.
runtime::Task<std::expected<std::optional<ssh::HostKey>, std::string>> flow_verify_login(
    FlowEnv& env, std::string host, std::uint16_t port, std::optional<std::string> nonce,
    bool key_only);

std::vector<std::string> ssh_login_titles(const store::Server& server, bool password_login);
std::vector<std::string> ssh_port_titles(std::uint16_t port);

inline constexpr std::string_view kAnotherSshChange = "Another SSH change is still running.";
// A flow that stopped in its first step, before it changed anything.
inline constexpr std::string_view kStep1Unchanged = "Step 1 failed. Nothing was changed.";

runtime::Task<FlowResult> ssh_login_flow(FlowEnv env, FlowSteps& steps, store::Server server,
                                         ssh::SudoMode mode,
                                         bool password_login, std::string root_login);

// The server-side steps of the port change (1 to 8); the step "Save port" (index 8) is left
// running for the caller, which saves the port in the library.
struct PortFlowOutcome {
  FlowResult result;
  std::optional<ssh::HostKey> new_port_key;
};
runtime::Task<PortFlowOutcome> ssh_port_flow(FlowEnv env, FlowSteps& steps, store::Server server,
                                             ssh::SudoMode mode, std::uint16_t port);

// The fields after the kind of the first "kind|..." line of that kind with at least one field.
std::optional<std::vector<std::string>> marker_fields(std::string_view text, std::string_view kind);

json::Document to_json(const FlowResult& result);
json::Document steps_json(const std::vector<FlowStep>& steps);

// A random version 4 UUID, lower-case with hyphens.
std::string new_nonce();

}  // namespace quarn::quick
