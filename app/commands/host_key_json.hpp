#pragma once
// The JSON forms of a scanned host key and of a failed connection, as the page reads them.
#include <nlohmann/json.hpp>

#include <optional>

#include "core/ssh/connect.hpp"
#include "core/ssh/host_keys.hpp"

namespace quarn::app {

inline nlohmann::json host_key_json(const std::optional<ssh::ScannedHostKey>& key) {
  if (!key) return nullptr;
  return {{"fingerprint", key->fingerprint}, {"knownHostsLine", key->known_hosts_line}};
}

inline nlohmann::json connect_error_json(const ssh::ConnectError& error) {
  nlohmann::json value = {{"kind", std::string(ssh::connect_error_kind_text(error.kind))}};
  if (error.kind != ssh::ConnectError::Kind::host_key_changed) value["message"] = error.message;
  return value;
}

}  // namespace quarn::app
