#pragma once
// Failed SSH logins of the last days, from the journal, the classic log files or the bad-login
// database, ranked by source address, with fail2ban's bans of the sshd jail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

struct FailedLoginEntry {
  std::optional<std::int64_t> time;
  std::string user;
  bool user_exists = true;
  std::string ip;
  std::string method;
};

struct Offender {
  std::string ip;
  std::uint32_t last24h = 0;
  std::uint32_t last7d = 0;
  std::optional<std::int64_t> last_seen;
  std::vector<std::string> users;
  bool banned = false;
};

struct FailedLoginsReport {
  std::vector<FailedLoginEntry> entries;
  std::vector<Offender> offenders;
  std::string source;
  std::int64_t now = 0;
  bool fail2ban_installed = false;
  std::vector<std::string> banned;
  bool complete = false;
};

std::string build_failed_logins_script();
FailedLoginsReport parse_failed_logins(std::string_view output);
// Same, with the desktop's clock given (tests pin it).
FailedLoginsReport parse_failed_logins(std::string_view output, std::int64_t desktop_now);

// A syslog stamp's month word, day word and clock read as UTC in the given year.
std::optional<std::int64_t> syslog_stamp_to_unix(std::int32_t year, std::string_view month,
                                                 std::string_view day, std::string_view clock);
// An ISO 8601 date and time with seconds, an optional fraction and a zone offset or "Z".
std::optional<std::int64_t> iso_instant_to_unix(std::string_view text);

json::Document to_json(const FailedLoginsReport& report);

}  // namespace quarn::users
