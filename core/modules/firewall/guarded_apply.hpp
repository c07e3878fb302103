#pragma once
// Carrying out one planned firewall change on one server. A guarded change arms a restore on the
// server first, runs, then proves that SSH still works (a new TCP connection that reaches the
// SSH service, a brand-new login, the existing session) before it cancels the restore; when the
// desktop loses the server the server restores itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// How long a firewall change may hold the server: the arm, the change, the checks and the cancel
// at their limits.
inline constexpr int firewall_hold_seconds = 240;

struct PortProbe {
  bool connected = false;
  bool banner = false;
};

// A TCP connection to host:port (5 s) and one read of at most 64 bytes (another 5 s).
runtime::Task<PortProbe> probe_ssh_port(std::string host, std::uint16_t port);

std::uint64_t epoch_millis_now();

// The port a guarded change checks SSH on, from the output of the lines that print
// "QUARN_SSHCONN|$SSH_CONNECTION" and "QUARN_LISTEN|<port>" for each port of sshd's
// configuration: the record's port while sshd still listens where the session came in (or, when
// that is unknown, on the record's port), else the first port sshd listens on now; the record's
// port when sshd's ports could not be read.
std::uint16_t check_ssh_port(std::uint16_t record_port, std::string_view output);

// Why a cancel did not cancel: a claim the server could not make (it cannot tell whether the
// restore began, and leaves it armed), or the run's own error.
std::string cancel_failure_text(const ssh::ExecOutput& cancelled);

// Never fails as a whole: every problem is an outcome.
runtime::Task<ApplyOutcome> apply_change(ApplyContext& context, store::Server server,
                                         RunPlan plan);

// The text an unguarded run reports: the first non-empty trimmed line of its output, "Done."
// when there is none.
std::string done_message(const ssh::ExecOutput& output);

// Deletes the targets one at a time by their number in a fresh "ufw status numbered".
runtime::Task<ApplyOutcome> delete_by_number(ApplyContext& context, store::Server server,
                                             NumberedDelete plan);

// Waits until 5 s after the deadline, then looks at the rollback's folder up to 8 times, 4 s
// apart (the server may still be restarting). A restore that ran is "reverted" only when a
// brand-new login works again; otherwise "failed" with the state the server is left in. A restore
// that will never run, and one that could not be checked, are told apart, each "failed".
// `progress` is not used.
runtime::Task<ApplyOutcome> rollback_watch(ApplyContext& context, store::Server server,
                                           std::string rollback_id, std::uint64_t deadline);

}  // namespace quarn::firewall
