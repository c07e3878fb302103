#pragma once
// The JSON forms of a scanned host key and of a failed connection, as the page reads them.
#include "app/ipc/front_end.hpp"

#include <optional>

#include "core/ssh/connect.hpp"
#include "core/ssh/host_keys.hpp"

namespace quarn::app {

inline ipc::Json host_key_json(const std::optional<ssh::ScannedHostKey>& key) {
  if (!key) return nullptr;
  return {{"fingerprint", key->fingerprint}, {"knownHostsLine", key->known_hosts_line}};
}

inline ipc::Json connect_error_json(const ssh::ConnectError& error) {
  ipc::Json value = {{"kind", std::string(ssh::connect_error_kind_text(error.kind))}};
  if (error.kind != ssh::ConnectError::Kind::host_key_changed) value["message"] = error.message;
  if (error.damaged_trust_entry) value["damagedTrustEntry"] = true;
  if (!error.jump_host.empty()) value["jumpHost"] = error.jump_host;
  return value;
}

}  // namespace quarn::app
