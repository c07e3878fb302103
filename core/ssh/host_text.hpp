#pragma once
// Checks and small parsers of host, user and path texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::store {
struct Server;
}

namespace quarn::ssh {

// False when empty, beginning with "-", or holding white space or a control character: such a
// text could be read as an option or split into words by a program that receives it.
bool is_valid_host_or_user(std::string_view text);

// A port number text: decimal digits with an optional leading "+", 0 to 65535.
std::optional<uint16_t> parse_port_text(std::string_view text);

// "~/rest" (or "~\rest") becomes the home folder joined with rest; anything else is unchanged.
std::string expand_tilde(std::string_view path);

struct JumpHost {
  std::string user;
  std::string host;
  uint16_t port = 22;
};

// The server's jump host: "user@host:port", "[v6]:port" and plain forms; the user is split off
// at the last "@" and defaults to the server's own user.
std::optional<JumpHost> parse_jump_host(const store::Server& server);

// A new random (version 4) UUID in the 8-4-4-4-12 lower-case form.
std::string new_id_text();

// The existing ones of ~/.ssh/id_ed25519, id_ecdsa, id_rsa, in that order.
std::vector<std::filesystem::path> default_key_files();

}  // namespace quarn::ssh
