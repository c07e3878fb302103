#pragma once
// The jump host of a server and the default key files. The host, user, port, path and id helpers
// live in core/text; they are named here too, so that callers that include this header find them
// as before.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/text/home_path.hpp"
#include "core/text/host_user.hpp"
#include "core/text/id_text.hpp"

namespace quarn::store {
struct Server;
}

namespace quarn::ssh {

using text::expand_tilde;
using text::is_valid_host_or_user;
using text::new_id_text;
using text::parse_port_text;

struct JumpHost {
  std::string user;
  std::string host;
  uint16_t port = 22;
};

// The server's jump host: "user@host:port", "[v6]:port" and plain forms; the user is split off
// at the last "@" and defaults to the server's own user.
std::optional<JumpHost> parse_jump_host(const store::Server& server);

// The existing ones of ~/.ssh/id_ed25519, id_ecdsa, id_rsa, in that order.
std::vector<std::filesystem::path> default_key_files();

}  // namespace quarn::ssh
