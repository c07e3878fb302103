#pragma once
// PM2 per owner: the discovery of a server's PM2 owners (users with a ".pm2" folder) and
// programs, which program an owner may safely run, and the shell command that runs "pm2 ..."
// as that owner with the owner's own PM2 folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::pm2 {

struct Pm2Owner {
  std::string user;
  std::string home;
  std::uint32_t processes = 0;
};

struct Pm2Binary {
  std::string user;  // empty: system-wide, owned by root
  std::string path;
  std::string version;
};

struct Pm2Discovery {
  std::vector<Pm2Owner> owners;
  std::vector<Pm2Binary> binaries;
  std::string me;
  bool has_node = false;
  bool complete = false;
};

struct Pm2Context {
  std::string user;
  std::string home;
  std::string path;
  bool as_other = false;
};

// Sent as one word to "sh -c"; prints BIN, NODE, OWNER and ME records and "END|1".
std::string pm2_discovery_script();

// The script's output read into a discovery; `login` is the server's user name, used when the
// script printed no ME line. The login user is always an owner.
Pm2Discovery parse_pm2_discovery(std::string_view stdout_text, std::string_view login);

// The owner's own nvm program, else a system-wide one, else root's nvm program.
std::optional<Pm2Binary> pm2_pick_binary(const Pm2Discovery& discovery, std::string_view owner);
std::vector<Pm2Binary> pm2_binaries_for(const Pm2Discovery& discovery);
// The owner with the most processes, the last of equals; me when there are no owners.
std::string pm2_default_owner(const Pm2Discovery& discovery);

// The owner's context from a discovery that lists the owner, or the sentence for the user.
std::expected<Pm2Context, std::string> pm2_context_for(const Pm2Discovery& discovery,
                                                       std::string_view owner,
                                                       std::string_view login);
bool pm2_lists_owner(const Pm2Discovery& discovery, std::string_view owner);

// The text before the last "/"; "." without one; empty for "/x".
std::string parent_dir(std::string_view path);

// "pm2 {args}" for the context; args is inserted as it is (callers quote every value in it).
std::string pm2_command(const Pm2Context& context, std::string_view args);
// The same, always in the su form, for a command that runs as root whoever the owner is.
std::string pm2_command_as_owner(const Pm2Context& context, std::string_view args);

json::Document discover_reply_json(const Pm2Discovery& discovery, bool can_sudo);

}  // namespace quarn::pm2
