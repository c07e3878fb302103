#pragma once
// The server's maintenance state read by one script: package manager, time and NTP, swap,
// reboot need, scheduled shutdown, automatic updates, fail2ban and the effective sshd settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::quick {

struct SwapEntry {
  std::string name;
  std::string type;
  double size = 0;
  double used = 0;
};

struct AutoUpdatesState {
  std::string manager;
  bool installed = false;
  bool enabled = false;
};

struct Fail2banState {
  bool installed = false;
  bool active = false;
  std::optional<std::uint32_t> banned;
  std::vector<std::string> jails;
};

struct SshdState {
  std::vector<std::uint16_t> ports;
  std::string root_login;
  bool password_auth = false;
  bool kbd_interactive = false;
  bool pubkey_auth = false;
  bool password_login_allowed = false;
};

struct QuickState {
  bool is_root = false;
  std::string hostname;
  std::string os;
  std::string package_manager;
  std::vector<std::string> private_ips;
  std::string timezone;
  std::optional<bool> ntp_enabled;
  std::optional<bool> ntp_synced;
  std::optional<bool> can_ntp;
  std::string server_time;
  std::int64_t boot_time = 0;
  double uptime = 0;
  std::string swappiness;
  std::vector<SwapEntry> swaps;
  std::map<std::string, std::string> services;
  bool has_docker = false;
  bool reboot_required = false;
  std::string reboot_packages;
  std::optional<double> scheduled_at;
  std::string scheduled_mode;
  std::optional<AutoUpdatesState> auto_updates;
  Fail2banState fail2ban;
  std::optional<SshdState> sshd;
  bool ssh_socket_activated = false;
  bool complete = false;
};

extern const std::string_view kQuickStateScript;

QuickState parse_quick_state(std::string_view output);

json::Document to_json(const QuickState& state);

// "Could not run as administrator (FAILURE). Some values are hidden.", without a full stop of the
// failure's own before the closing parenthesis.
std::string administrator_note(std::string_view failure);

}  // namespace quarn::quick
