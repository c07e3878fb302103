/*
 * Builds a shell script that reports current sessions and past logins, then turns its output into
 * one report. The script picks the tools the server has and names its sections accordingly; the
 * parser follows those names, taking live sessions from one source and history from LAST or
 * BBLAST. Idle times from logind are measured against the server's own clock, which the script
 * prints first. Lines that do not fit the expected shape are skipped, so a partly readable listing
 * still gives the rows that were understood.
 */
#include "core/modules/users/sessions.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <chrono>

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

namespace {

// Each tool is probed before its header is printed, so the header tells the parser which format
// follows. loginctl is asked only where systemd is running, and a "##" line starts each session's
// properties. The who listing is printed even when logind answered. The last calls step down to
// fewer options when a version refuses them. "@@END" comes at the very end, so its absence shows
// that the output was cut short.
constexpr std::string_view kSessionsBody = R"sh(
echo "@@NOW"; date +%s
if command -v loginctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  echo "@@LOGINCTL"
  for s in $(loginctl list-sessions --no-legend 2>/dev/null | awk '{print $1}'); do printf '%s\n' "##$s"; loginctl show-session "$s" -p Id -p Name -p TTY -p RemoteHost -p Timestamp -p Leader -p Class -p State -p IdleSinceHint -p Service 2>/dev/null; done
fi
if who -u >/dev/null 2>&1; then echo "@@WHO"; who -u 2>/dev/null; else echo "@@BBWHO"; who 2>/dev/null; fi
if last -n 1 >/dev/null 2>&1; then echo "@@LAST"; last -n 100 -F -i -w 2>/dev/null || last -n 100 -F -i 2>/dev/null || last -n 100 2>/dev/null
else echo "@@BBLAST"; last 2>/dev/null | head -n 101; fi
echo "@@END"
)sh";

// Seconds since the Unix epoch on this machine, the stand-by for output that has no readable
// "@@NOW" value.
std::int64_t desktop_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string property(const std::map<std::string, std::string>& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

// Reads who -u rows by word position. "deploy pts/0 2024-05-15 09:30 01:15 4242 (desk)" has seven
// words; taking off the host leaves six, so the fifth is the idle time, 1 * 3600 + 15 * 60 = 4500
// seconds, and the last is the process id 4242.
void read_who(const std::string* section, std::vector<LiveSession>& sessions) {
  for (auto line : section_lines(section)) {
    auto pieces = split_words(line, ' ');
    if (pieces.size() <= 4) continue;
    LiveSession s;
    const auto last = pieces.back();
    if (last.size() >= 2 && last.front() == '(' && last.back() == ')') {
      s.from = std::string(last.substr(1, last.size() - 2));
      pieces.pop_back();
      // With the host gone, four words mean user, terminal, date and time; there is no process id
      // left to read from the end.
      if (pieces.size() == 4) continue;
    }
    s.user = std::string(pieces[0]);
    s.tty = std::string(pieces[1]);
    s.since = std::string(pieces[2]) + " " + std::string(pieces[3]);
    // Five words hold no idle column: the fifth is then the process id, and the idle time stays
    // unset.
    if (pieces.size() > 5) {
      const auto idle = pieces[4];
      if (idle == "old") {
        // who prints "old" for more than 24 hours without input, so 86400 is a lower bound and not
        // a measured time.
        s.idle_seconds = 86400;
      } else if (idle == ".") {
        s.idle_seconds = 0;
      } else if (const size_t colon = idle.find(':'); colon != std::string_view::npos) {
        const auto h = read_i64(idle.substr(0, colon));
        const auto m = read_i64(idle.substr(colon + 1));
        if (h && m) s.idle_seconds = *h * 3600 + *m * 60;
      }
    }
    s.leader = read_i64(pieces.back());
    s.state = "active";
    sessions.push_back(std::move(s));
  }
}

// BusyBox's who takes no options: "USER TTY IDLE Mon DD HH:MM:SS HOST", the idle time as HH:MM,
// "old" or "?", and no process id.
void read_busybox_who(const std::string* section, std::vector<LiveSession>& sessions) {
  // The start is captured up to the minutes and the seconds are matched but left out. The host may
  // be missing, which leaves it empty.
  static const RE2 row(R"(^(\S+)\s+(\S+)\s+(\S+)\s+(\w{3}\s+\d+ \d\d:\d\d):\d\d\s*(\S*)\s*$)");
  for (auto line : section_lines(section)) {
    std::string user, tty, idle, since, from;
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), row, &user, &tty, &idle, &since,
                        &from))
      continue;
    LiveSession s;
    s.user = std::move(user);
    s.tty = std::move(tty);
    s.from = std::move(from);
    s.since = std::move(since);
    // A "?" matches neither branch, so the idle time stays unset instead of reading as zero.
    if (idle == "old") {
      s.idle_seconds = 86400;
    } else if (const size_t colon = idle.find(':'); colon != std::string::npos) {
      const auto h = read_i64(std::string_view(idle).substr(0, colon));
      const auto m = read_i64(std::string_view(idle).substr(colon + 1));
      if (h && m) s.idle_seconds = *h * 3600 + *m * 60;
    }
    s.state = "active";
    sessions.push_back(std::move(s));
  }
}

// BusyBox's last takes no options and prints each login's start alone, without the year.
void read_busybox_last(const std::string* section, SessionsReport& report) {
  // The line must end right after the minutes. "system boot" is listed as its own alternative
  // because it is the one terminal value with a space in it.
  static const RE2 row(R"(^(\S+)\s+(system boot|\S+)\s+(\S*)\s+(\w{3}\s+\d+ \d\d:\d\d)\s*$)");
  bool any = false;
  for (auto line : section_lines(section)) {
    LoginHistoryEntry e;
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), row, &e.user, &e.tty, &e.from,
                        &e.start))
      continue;
    any = true;
    report.history.push_back(std::move(e));
  }
  // The note is set once a row has matched, so an absent or empty listing does not explain history
  // that is not there.
  if (any) report.history_note = std::string(kBusyBoxLastNote);
}

// Tells a date, which starts with a weekday such as "Wed", from words such as "still logged in" in
// the end column of last.
bool first_is_upper(std::string_view text) {
  const auto chars = text::code_points(text);
  return !chars.empty() && u_isupper(static_cast<UChar32>(chars[0]));
}

}  // namespace

std::string build_sessions_script() {
  return std::string(kScriptPrefix) + std::string(kSessionsBody);
}

// Turns "Wed May 15 09:30:15 2024" into "May 15 2024 09:30", dropping the weekday and the seconds.
// Text that does not have five words comes back unchanged.
std::string format_last_time(std::string_view text) {
  const auto pieces = split_words(text, ' ');
  if (pieces.size() != 5) return std::string(text);
  return std::string(pieces[1]) + " " + std::string(pieces[2]) + " " + std::string(pieces[4]) +
         " " + std::string(first_chars(pieces[3], 5));
}

// Appends one session built from a block of loginctl properties, or nothing when the block has no
// Id, no user name, or a Class other than "user", as greeters and background sessions have. A
// block without any Class is accepted.
void live_session_from_properties(const std::map<std::string, std::string>& p, std::int64_t now,
                                  std::vector<LiveSession>& sessions) {
  if (!p.contains("Id")) return;
  const auto name = p.find("Name");
  if (name == p.end() || name->second.empty()) return;
  if (auto cls = p.find("Class"); cls != p.end() && cls->second != "user") return;
  LiveSession s;
  s.session_id = property(p, "Id");
  s.user = name->second;
  s.tty = property(p, "TTY");
  s.from = property(p, "RemoteHost");
  s.state = property(p, "State");
  // The hint is in microseconds since the epoch: with now at 1700000600 and a hint of
  // 1700000000000000, the session has been idle for 600 seconds. A hint of 0 leaves the value
  // unset, and one later than now counts as 0.
  if (auto hint = read_i64(property(p, "IdleSinceHint")); hint && *hint > 0) {
    const std::int64_t idle = now - *hint / 1000000;
    s.idle_seconds = idle < 0 ? 0 : idle;
  }
  s.leader = read_i64(property(p, "Leader"));
  const std::string stamp = property(p, "Timestamp");
  const auto pieces = split_keep(stamp, ' ');
  // "Wed 2024-05-15 09:30:15 UTC" becomes "2024-05-15 09:30"; a stamp with fewer than three pieces
  // is kept whole.
  s.since = pieces.size() >= 3
                ? std::string(pieces[1]) + " " + std::string(first_chars(pieces[2], 5))
                : stamp;
  sessions.push_back(std::move(s));
}

SessionsReport parse_sessions_output(std::string_view output) {
  const auto sections = split_script_sections(output);
  SessionsReport report;
  std::int64_t now = desktop_now();
  if (const auto* text = find_section(sections, "NOW"))
    if (auto value = read_i64(text::trim_unicode(*text))) now = *value;

  // The header alone decides the source: once LOGINCTL is present, who's rows are not read, which
  // keeps a login from being listed twice.
  if (const auto* logind = find_section(sections, "LOGINCTL")) {
    std::map<std::string, std::string> block;
    for (auto line : split_keep(*logind, '\n')) {
      if (line.size() >= 2 && line.starts_with("##")) {
        // A "##" line closes the block before it. The first one hands over an empty block, which
        // is turned down for lack of an Id.
        live_session_from_properties(block, now, report.sessions);
        block.clear();
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      // The cut is at the first "=", so a value may itself contain that sign.
      block.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    // No marker follows the last session, so its block is handed over here.
    live_session_from_properties(block, now, report.sessions);
    // logind keeps a session in the "closing" state after logout while some of its processes still
    // run, so it is not a current login.
    std::erase_if(report.sessions, [](const LiveSession& s) { return s.state == "closing"; });
  } else if (const auto* busybox = find_section(sections, "BBWHO")) {
    read_busybox_who(busybox, report.sessions);
  } else {
    read_who(find_section(sections, "WHO"), report.sessions);
  }
  // Does nothing when the section is absent, so it needs no check of which last the server has.
  read_busybox_last(find_section(sections, "BBLAST"), report);

  // Needs the full date with its year, as last -F prints it; whatever follows the start is
  // captured as the rest, for the end and the duration.
  static const RE2 record(R"(^(\S+)\s+(system boot|\S+)\s+(\S+)\s+(\w{3} \w{3}\s+\d+ [\d:]+ \d{4})\s*(.*)$)");
  static const RE2 duration(R"(\(([^)]*)\)\s*$)");
  for (auto line : section_lines(find_section(sections, "LAST"))) {
    // This closing line of last tells how far back the log reaches, so it becomes the note and not
    // a login.
    if (line.starts_with("wtmp begins") || line.starts_with("btmp begins")) {
      report.history_note = std::string(line);
      continue;
    }
    std::string user, tty, from, start, rest;
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), record, &user, &tty, &from,
                        &start, &rest))
      continue;
    LoginHistoryEntry e;
    e.user = user;
    e.tty = tty;
    // last -i prints an all-zero address for a login without a remote host, which is stored as an
    // empty origin.
    e.from = from == "0.0.0.0" ? std::string() : from;
    e.start = format_last_time(start);
    const std::string trimmed(text::trim_unicode(rest));
    std::string kept_text = trimmed;
    re2::StringPiece groups[2];
    const re2::StringPiece input(trimmed);
    // For "- Wed May 15 11:00:15 2024 (01:30)" the duration is "01:30" and the kept text ends
    // before the bracket. Without the leading "- " it then becomes the end "May 15 2024 11:00".
    // Words such as "still logged in" or "crash" are kept as they are.
    if (duration.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) {
      e.duration = std::string(text::trim_unicode(std::string_view(groups[1].data(), groups[1].size())));
      // The match points into trimmed, so the pointer difference is an offset in it; trimmed must
      // stay unchanged until here.
      const auto at = static_cast<size_t>(groups[0].data() - trimmed.data());
      kept_text = std::string(text::trim_unicode(std::string_view(trimmed).substr(0, at)));
    }
    if (kept_text.size() >= 2 && kept_text.starts_with("- ")) kept_text.erase(0, 2);
    if (kept_text.empty())
      e.end.clear();
    else if (first_is_upper(kept_text))
      e.end = format_last_time(kept_text);
    else
      e.end = kept_text;
    report.history.push_back(std::move(e));
  }
  report.complete = sections.contains("END");
  return report;
}

json::Document to_json(const SessionsReport& report) {
  // An unknown idle time or leader is written as null, which readers can tell from a real 0.
  auto opt = [](const std::optional<std::int64_t>& v) {
    return v ? json::Document(*v) : json::Document(nullptr);
  };
  json::Document sessions = json::Document::array();
  for (const auto& s : report.sessions) {
    json::Document j = json::Document::object();
    j["sessionId"] = s.session_id;
    j["user"] = s.user;
    j["tty"] = s.tty;
    j["from"] = s.from;
    j["since"] = s.since;
    j["idleSeconds"] = opt(s.idle_seconds);
    j["leader"] = opt(s.leader);
    j["state"] = s.state;
    sessions.push_back(std::move(j));
  }
  json::Document history = json::Document::array();
  for (const auto& h : report.history) {
    json::Document j = json::Document::object();
    j["user"] = h.user;
    j["tty"] = h.tty;
    j["from"] = h.from;
    j["start"] = h.start;
    j["end"] = h.end;
    j["duration"] = h.duration;
    history.push_back(std::move(j));
  }
  json::Document j = json::Document::object();
  j["sessions"] = std::move(sessions);
  j["history"] = std::move(history);
  j["historyNote"] = report.history_note;
  j["complete"] = report.complete;
  return j;
}

}  // namespace quarn::users
