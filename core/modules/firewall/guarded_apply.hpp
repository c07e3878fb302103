#pragma once
// Carrying out one planned firewall change on one server. A guarded change arms a restore on the
// server first, runs, then proves that SSH still works (a new TCP connection that reaches the
// SSH service, a brand-new login, the existing session) before it cancels the restore; when the
// desktop loses the server the server restores itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/modules/firewall/apply_outcome.hpp"
#include "core/modules/firewall/change_plan.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::firewall {

struct ApplyContext {
  ssh::SessionManager& sessions;
  secrets::CredentialStore& credentials;
  std::chrono::seconds login_limit;
  // A progress text for the server's page; must not throw.
  std::function<void(const std::string&)> progress;
  // Where the raw output of a state probe cut short goes.
  std::function<void(std::string)> probe_details = {};
};

struct PortProbe {
  bool connected = false;
  bool banner = false;
};

// A TCP connection to host:port (5 s) and one read of at most 64 bytes (another 5 s).
runtime::Task<PortProbe> probe_ssh_port(std::string host, std::uint16_t port);

std::uint64_t epoch_millis_now();

// Never fails as a whole: every problem is an outcome.
runtime::Task<ApplyOutcome> apply_change(ApplyContext& context, store::Server server,
                                         RunPlan plan);

// The text an unguarded run reports: the first non-empty trimmed line of its output, "Done."
// when there is none.
std::string done_message(const ssh::ExecOutput& output);

// Deletes the targets one at a time by their number in a fresh "ufw status numbered".
runtime::Task<ApplyOutcome> delete_by_number(ApplyContext& context, store::Server server,
                                             NumberedDelete plan);

// Waits until 5 s after the deadline, then polls for the restore's "fired" file up to 8 times.
// A restore that ran is "reverted" only when a brand-new login works again; otherwise "failed"
// with the state the server is left in. `progress` is not used.
runtime::Task<ApplyOutcome> rollback_watch(ApplyContext& context, store::Server server,
                                           std::string rollback_id, std::uint64_t deadline);

}  // namespace quarn::firewall
