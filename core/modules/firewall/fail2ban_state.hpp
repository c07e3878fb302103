#pragma once
// fail2ban on a server: whether it is installed and running, each jail with its counters and
// banned addresses, the sshd jail's live settings and the managed jail file, read by one script.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::firewall {

struct Fail2banJail {
  std::string name;
  std::uint32_t currently_failed = 0;
  std::uint32_t total_failed = 0;
  std::uint32_t currently_banned = 0;
  std::uint32_t total_banned = 0;
  std::vector<std::string> banned_ips;

  bool operator==(const Fail2banJail&) const = default;
};

struct Fail2banState {
  bool installed = false;
  bool active = false;
  std::vector<Fail2banJail> jails;
  std::optional<std::string> status_error;
  std::string bantime;
  std::string findtime;
  std::string maxretry;
  std::string managed_file;
  bool complete = false;
};

// Sent after the firewall script prefix; reads only.
std::string_view fail2ban_state_script();

Fail2banState parse_fail2ban_state(std::string_view output);
Fail2banJail parse_fail2ban_jail(std::string name, std::string_view body);

json::Document fail2ban_state_to_json(const Fail2banState& state);

}  // namespace quarn::firewall
