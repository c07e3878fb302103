#pragma once
// Who is logged in now (logind, else who -u, or BusyBox's who) and the recent login history
// (last, or BusyBox's last, which tells only when each login began).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

struct LiveSession {
  std::string session_id;
  std::string user;
  std::string tty;
  std::string from;
  std::string since;
  std::optional<std::int64_t> idle_seconds;
  std::optional<std::int64_t> leader;
  std::string state;
};

struct LoginHistoryEntry {
  std::string user, tty, from, start, end, duration;
};

struct SessionsReport {
  std::vector<LiveSession> sessions;
  std::vector<LoginHistoryEntry> history;
  std::string history_note;
  bool complete = false;
};

inline constexpr std::string_view kBusyBoxLastNote =
    "This server's last (BusyBox's) shows when each login began, not when it ended.";

std::string build_sessions_script();
SessionsReport parse_sessions_output(std::string_view output);
void live_session_from_properties(const std::map<std::string, std::string>& properties,
                                  std::int64_t now, std::vector<LiveSession>& sessions);
std::string format_last_time(std::string_view text);

json::Document to_json(const SessionsReport& report);

}  // namespace quarn::users
