/*
 * Finds the log that holds cron's job starts, turns its lines into entries and builds the command
 * that follows the same log live. The script prints an "@@SRC" line naming its source and then the
 * raw lines; `parse_cron_log` keeps that name and passes the other lines to `parse_cron_log_line`.
 * The source name is also what `cron_log_follow_command` takes. Entries whose stamp can't be
 * placed in time keep its text, and the JSON carries both.
 */
#include "core/modules/cron/cron_log.hpp"

#include <date/date.h>

#include "core/text/shell_quote.hpp"

namespace quarn::cron {

namespace {

// The cron daemon's own entries only: its tags, sent by root. The journal takes the sender's uid
// from the kernel, so a login's `logger -t CRON '(root) CMD (…)'` is not among them (a tag is the
// sender's own word), nor a root program's line that quotes a login's text under another tag.
constexpr std::string_view journal_identifiers = "-t CRON -t cron -t crond -t CROND _UID=0";

// Guards `number`, so empty text counts as no digits.
bool digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Checks nothing: the text must have passed `digits` and be short. The longest piece given here
// has four digits, far from overflow.
int number(std::string_view text) {
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// A source is chosen only if usable: the journal and syslog must already hold a cron line,
// /var/log/cron need only be readable. The closing `true` keeps a grep without matches from
// failing the script. The journal tags are spelled out here, so a change to them belongs in
// `journal_identifiers` too.
std::string_view cron_log_script() {
  return R"sh(if command -v journalctl >/dev/null 2>&1 && journalctl -t CRON -t cron -t crond -t CROND _UID=0 -n 1 -q --no-pager 2>/dev/null | grep -q .; then echo "@@SRC journal"; journalctl -t CRON -t cron -t crond -t CROND _UID=0 --since '-14 days' -o short-iso -q --no-pager 2>/dev/null | grep -a ' CMD (' | tail -n 500; elif [ -r /var/log/syslog ] && grep -a -q -E 'CRON\[|crond\[' /var/log/syslog 2>/dev/null; then echo "@@SRC /var/log/syslog"; grep -a -E 'CRON\[|crond\[' /var/log/syslog | grep -a ' CMD (' | tail -n 500; elif [ -r /var/log/cron ]; then echo "@@SRC /var/log/cron"; grep -a ' CMD (' /var/log/cron | tail -n 500; else echo "@@SRC none"; fi; true)sh";
}

std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (!digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2)) ||
      !digits(t.substr(11, 2)) || !digits(t.substr(14, 2)) || !digits(t.substr(17, 2)))
    return std::nullopt;
  const auto ymd = date::year(number(t.substr(0, 4))) / number(t.substr(5, 2)) /
                   number(t.substr(8, 2));
  // Refuses days the calendar lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  const int hour = number(t.substr(11, 2));
  const int minute = number(t.substr(14, 2));
  const int second = number(t.substr(17, 2));
  // Second 60 passes as a leap second and gives the same value as the next minute's first second.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The size check above leaves at least one character here. A fraction of a second is refused,
  // which is why `parse_cron_log_line` cuts it first.
  auto zone = t.substr(19);
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             digits(zone.substr(1, 2)) && digits(zone.substr(4, 2))) {
    offset = number(zone.substr(1, 2)) * 3600 + number(zone.substr(4, 2)) * 60;
    if (number(zone.substr(1, 2)) > 23 || number(zone.substr(4, 2)) > 59) return std::nullopt;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 2024-05-01T10:00:01+02:00 is day 19844, plus 36001
  // seconds, minus 7200, so 1714550401.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<CronLogEntry> parse_cron_log_line(std::string_view line) {
  constexpr std::string_view marker = " CMD (";
  // The first marker counts, so a command that itself contains " CMD (" stays whole.
  const auto at = line.find(marker);
  if (at == std::string_view::npos || !line.ends_with(')')) return std::nullopt;
  const size_t command_start = at + marker.size();
  if (line.size() < command_start + 1) return std::nullopt;
  CronLogEntry entry;
  entry.command = std::string(line.substr(command_start, line.size() - 1 - command_start));
  const auto head = line.substr(0, at);
  if (!head.ends_with(')')) return std::nullopt;
  // The user stands in the last parentheses before the marker: "CRON[812]: (root)" gives "root".
  const auto open = head.rfind('(', head.size() - 1);
  if (open == std::string_view::npos) return std::nullopt;
  entry.user = std::string(head.substr(open + 1, head.size() - 1 - open - 1));
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Empty pieces are dropped because syslog pads a one-digit day with a second space: "May  1
  // 10:00:01" must still give three pieces.
  while (start <= head.size()) {
    size_t end = head.find(' ', start);
    if (end == std::string_view::npos) end = head.size();
    if (end > start) pieces.push_back(head.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  const auto first = pieces[0];
  if (first.front() >= '0' && first.front() <= '9' && first.find('T') != std::string_view::npos) {
    entry.raw_time = std::string(first);
    std::string copy(first);
    if (auto dot = copy.find('.'); dot != std::string::npos) {
      // Searching from the dot on skips the date's own dashes: "10:00:01.123+02:00" becomes
      // "10:00:01+02:00".
      auto sign = copy.find_first_of("+-Z", dot);
      if (sign != std::string::npos) copy.erase(dot, sign - dot);
    }
    if (copy.size() > 4 && !copy.ends_with('Z')) {
      // `parse_rfc3339` wants a colon in the offset, and short-iso may leave it out. For "+0200"
      // the last six characters, "1+0200", hold none, so it becomes "+02:00".
      const auto tail = std::string_view(copy).substr(copy.size() >= 6 ? copy.size() - 6 : 0);
      if (tail.find(':') == std::string_view::npos) copy.insert(copy.size() - 2, ":");
    }
    entry.time = parse_rfc3339(copy);
  } else if (pieces.size() >= 3) {
    // This stamp has no year or offset, so `time` stays empty.
    entry.raw_time = std::string(pieces[0]) + " " + std::string(pieces[1]) + " " +
                     std::string(pieces[2]);
  } else {
    entry.raw_time = std::string(first);
  }
  return entry;
}

CronLog parse_cron_log(std::string_view output) {
  CronLog log;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    auto line = output.substr(start, end - start);
    start = end + 1;
    // A trailing carriage return would hide the closing parenthesis that the line parser requires.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("@@SRC ")) {
      log.source = std::string(line.substr(6));
      continue;
    }
    if (auto entry = parse_cron_log_line(line)) log.entries.push_back(std::move(*entry));
  }
  return log;
}

// The filter is the shell's own loop: it passes each line on as it comes with any tool set
// (BusyBox's grep has no --line-buffered, and a buffered filter would hold lines back). The
// reader's status comes through the pipe as the last line, so that its end reads as its own.
std::string cron_log_follow_command(std::string_view source) {
  const std::string reader =
      source == "journal"
          ? "journalctl " + std::string(journal_identifiers) + " -n 0 -f -o short-iso -q --no-pager"
          : "tail -n 0 -F " + text::shell_single_quote(source);
  // `read -r` with an empty IFS and `printf` keep spaces and backslashes as logged. The loop is
  // the pipe's last part, so its `exit` sets the command's status: "@@END 1" ends it with 1.
  return "{ " + reader +
         "; echo \"@@END $?\"; } | while IFS= read -r l; do case $l in *' CMD ('*) printf '%s\\n' "
         "\"$l\";; '@@END '*) exit \"${l#@@END }\";; esac; done";
}

json::Document cron_log_entry_to_json(const CronLogEntry& e) {
  json::Document out = json::Document::object();
  out["time"] = e.time ? json::Document(*e.time) : json::Document(nullptr);
  out["rawTime"] = e.raw_time;
  out["user"] = e.user;
  out["command"] = e.command;
  return out;
}

json::Document cron_log_entries_to_json(const std::vector<CronLogEntry>& entries) {
  json::Document out = json::Document::array();
  for (const auto& e : entries) out.push_back(cron_log_entry_to_json(e));
  return out;
}

}  // namespace quarn::cron
