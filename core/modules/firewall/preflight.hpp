#pragma once
// The pre-flight probe before every load and change: the server's firewall state (as root) and
// the path of the desktop's own SSH connection (as the login user), read at the same time.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity/activity_log.hpp"
#include "core/modules/firewall/cache.hpp"
#include "core/modules/firewall/records.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::firewall {

std::string_view connection_probe_script();

std::optional<SessionPath> parse_connection_probe(std::string_view output);

struct Preflight {
  FirewallStatus status;
  std::optional<SessionPath> session;
};

// Takes the raw output of a state probe that ended before its last section, which the error
// sentence does not carry.
using ProbeDetails = std::function<void(std::string raw)>;

// Records the raw output in the activity log under the server's name, its first 16 KiB.
ProbeDetails probe_details_to(std::shared_ptr<activity::ActivityLog> log, std::string server_name);

// The sentence for a probe that ended before its last section: why, as far as the run tells,
// and, when `kept`, that its raw output is in the activity log.
std::string probe_cut_short_text(const ssh::ExecOutput& output, bool kept);

// Stores the reading in the cache on success; a failure leaves the cache entry as it was. A login
// that cannot act as root is told what the page needs; a probe that printed part of its sections
// is told in a sentence, its raw output given to `details`.
runtime::Task<std::expected<Preflight, std::string>> firewall_preflight(
    ssh::SessionManager& sessions, store::Server server, FirewallCache& cache,
    ProbeDetails details = {});

}  // namespace quarn::firewall
