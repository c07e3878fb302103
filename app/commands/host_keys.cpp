/*
 * Shows the page the key a server presents, saves a key the page confirms, and removes damaged
 * entries. The scanned key is not kept here between calls: the page gets it as JSON and sends it
 * back, so trusting must check again that the line belongs to the server or its jump host.
 * Trusting and forgetting both work on the known hosts file and address entries by the host field
 * built from host and port.
 */
#include "app/commands/host_keys.hpp"

#include <algorithm>

#include "app/commands/host_key_json.hpp"
#include "app/commands/library_state.hpp"
#include "core/modules/servers/known_hosts_trust.hpp"
#include "core/ssh/connection_test.hpp"
#include "core/ssh/host_text.hpp"

namespace quarn::app {

namespace {

// The key as the page sends it: {"fingerprint", "knownHostsLine"} or the two values in order.
std::expected<ssh::ScannedHostKey, std::string> scanned_key_from(const json::Document& value) {
  // Checks one member and names it in the error, so both accepted forms report a wrong type in the
  // same way.
  auto text = [](const json::Document& member,
                 std::string_view key) -> std::expected<std::string, std::string> {
    if (!member.is_string()) {
      return std::unexpected("invalid type: " + ipc::unexpected_json(member) +
                             ", expected a string for `" + std::string(key) + "`");
    }
    return member.get<std::string>();
  };
  // Each accepted form only sets these pointers, and the type checks below are then shared. They
  // point into value and are valid only while it lives.
  const json::Document* fingerprint = nullptr;
  const json::Document* line = nullptr;
  if (value.is_array()) {
    // The array form has no names, so the count must be exact and the order is fingerprint, then
    // line. Three elements fail with "invalid length 3".
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct ScannedHostKey with 2 elements");
    }
    fingerprint = &value[0];
    line = &value[1];
  } else if (value.is_object()) {
    // Presence is tested before the members are indexed below. When both are missing, the error
    // names fingerprint, the first in this list.
    for (std::string_view key : {"fingerprint", "knownHostsLine"}) {
      if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    }
    fingerprint = &value["fingerprint"];
    line = &value["knownHostsLine"];
  } else {
    return std::unexpected("invalid type: " + ipc::unexpected_json(value) +
                           ", expected struct ScannedHostKey");
  }
  auto fingerprint_text = text(*fingerprint, "fingerprint");
  if (!fingerprint_text) return std::unexpected(fingerprint_text.error());
  auto line_text = text(*line, "knownHostsLine");
  if (!line_text) return std::unexpected(line_text.error());
  return ssh::ScannedHostKey{std::move(*fingerprint_text), std::move(*line_text)};
}

}  // namespace

runtime::Task<ipc::CommandReply> host_key_scan(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The scan gets the pool's connect timeout but at least 3 seconds: a setting of 1 gives 3, a
  // setting of 10 stays 10.
  const auto limit =
      std::chrono::seconds(std::max<std::uint64_t>(session_pool(call).connect_timeout_secs, 3));
  // A scan that yields no key answers null and is not a rejection, so the page has to handle null.
  co_return host_key_json(co_await ssh::scan_host_key(*server, limit, credentials(call)));
}

ipc::CommandReply host_key_trust(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto key = args.record<ssh::ScannedHostKey>("key", scanned_key_from);
  if (!key) return std::unexpected(key.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) return std::unexpected(server.error());

  // The key is the server's own, or its jump host's when the scan met the jump host's changed
  // key first: the line's host field says which entry it replaces.
  auto host_field = ssh::known_hosts_host_field(server->host, server->port);
  auto checked = servers::check_trusted_line(key->known_hosts_line, host_field);
  // The jump host is tried only when the line did not match the server itself and the server has
  // one.
  if (auto jump = ssh::parse_jump_host(*server); !checked && jump) {
    auto jump_field = ssh::known_hosts_host_field(jump->host, jump->port);
    // When this check fails too, checked still holds the first error, so the user reads about the
    // server and not about the jump host.
    if (servers::check_trusted_line(key->known_hosts_line, jump_field)) {
      // The field must change along with the verdict, because the call below uses it to choose the
      // entry to replace; keeping the server's field would file the jump host's key under the
      // wrong host.
      host_field = std::move(jump_field);
      checked = {};
    }
  }
  if (!checked) return std::unexpected(checked.error());
  auto trusted =
      servers::trust_host_key(ssh::known_hosts_file(), host_field, key->known_hosts_line);
  if (!trusted) return std::unexpected(trusted.error());
  return nullptr;
}

ipc::CommandReply host_key_forget_damaged(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) return std::unexpected(server.error());
  // The damaged entry that stopped the connect may be the jump host's, which every server
  // behind it needs too.
  std::vector<std::string> fields{ssh::known_hosts_host_field(server->host, server->port)};
  if (auto jump = ssh::parse_jump_host(*server))
    fields.push_back(ssh::known_hosts_host_field(jump->host, jump->port));
  // Handles one field, or two with a jump host, the server's own first. The first failure ends the
  // loop, and what was already removed stays removed.
  for (const auto& field : fields) {
    auto forgotten = servers::forget_damaged_host_keys(ssh::known_hosts_file(), field);
    if (!forgotten) return std::unexpected(forgotten.error());
  }
  return nullptr;
}

}  // namespace quarn::app
