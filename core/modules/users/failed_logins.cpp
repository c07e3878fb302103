/*
 * Builds the shell script that gathers failed SSH logins on a server, and turns its output into a
 * report. The output is cut into named sections; the journal or log section is decoded from
 * base64, its lines become attempts, and follow-up lines of one sshd process are merged before the
 * attempts are counted per source address. The lastb rows serve only when the log gave no entry.
 * The server's clock and year, when readable, replace the desktop's, because ages and stamps
 * without a year are judged by them. A missing end marker or an undecodable section leaves the
 * report marked incomplete.
 */
#include "core/modules/users/failed_logins.hpp"

// g++ 12 takes the seconds that date's parser reads for used before they are set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#pragma GCC diagnostic pop
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "core/modules/users/sections.hpp"
#include "core/modules/users/text_reading.hpp"
#include "core/text/record.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

namespace {

// Narrows the log on the server to the openings of the three messages that read_log_line knows, so
// the two must change together. It is looser than those expressions: a line that passes grep but
// fits none of them is dropped later.
constexpr std::string_view kSearchPattern =
    "Failed [a-z-]+(/[a-z]+)? for |Invalid user |Connection closed by (authenticating|invalid) "
    "user ";

// The log lines and lastb's rows come in base64: lastb begins each row with the user name that
// was tried, which anyone who reaches sshd chooses, and a row of its own must not read as one of
// the reply's markers.
constexpr std::string_view kFailedBody = R"sh(if command -v journalctl >/dev/null 2>&1 && [ -n "$(journalctl -u ssh -u sshd -n 1 -o cat 2>/dev/null)" ]; then
  echo "@@JOURNAL"; journalctl -u ssh -u sshd --since "-7d" --no-pager -o short-unix 2>/dev/null | grep -E "$P" | tail -n 4000 | base64
else
  echo "@@AUTHLOG"; for f in /var/log/auth.log.1 /var/log/auth.log /var/log/secure /var/log/messages; do if [ -f "$f" ]; then grep -hE "sshd.*($P)" "$f"; fi; done | tail -n 4000 | base64
fi
echo "@@LASTB"; if command -v lastb >/dev/null 2>&1; then lastb -F -i -n 300 2>/dev/null | base64; fi
echo "@@F2B"; if command -v fail2ban-client >/dev/null 2>&1; then echo installed; fail2ban-client status sshd 2>/dev/null | sed -n 's/.*Banned IP list:[[:space:]]*//p'; fi
echo "@@END"
)sh";

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An entry together with what follow_up_filter needs to merge lines. follow_up marks a line that
// becomes redundant once the same process has also logged a failed attempt.
struct ParsedAttempt {
  FailedLoginEntry entry;
  std::string pid;
  bool follow_up = false;
};

std::int64_t desktop_clock() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// C++ division cuts toward zero, so negative seconds are shifted first to round down: -1 gives (-1
// - 86399) / 86400 = -1, the last day of 1969, where plain division would give day 0 in 1970.
std::int32_t utc_year(std::int64_t unix_seconds) {
  const date::sys_days day{date::days{unix_seconds >= 0 ? unix_seconds / 86400
                                                        : (unix_seconds - 86399) / 86400}};
  return static_cast<int>(date::year_month_day(day).year());
}

// Reads the journal's short-unix stamp: 1714564800.25 gives 1714564800. The number must fill the
// whole token and exceed 1e9, so neither a month word nor the leading year of an ISO stamp passes
// for a time.
std::optional<std::int64_t> unix_number_stamp(std::string_view token) {
  double value = 0;
  const auto* end = token.data() + token.size();
  auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::fixed);
  // The negated comparison also refuses a NaN, which value <= 1e9 would let through.
  if (ec != std::errc() || ptr != end || !(value > 1e9)) return std::nullopt;
  // Casting a double of 2^63 or more to a 64-bit integer is undefined, so such a value is clamped
  // before the cast.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(value));
}

// Tries unix seconds, then ISO 8601, then the syslog words that carry no year. An empty result
// means the time is unknown; the attempt itself is still kept.
std::optional<std::int64_t> line_time(std::string_view line, std::int32_t year, std::int64_t now) {
  const auto token = line.substr(0, line.find(' '));
  if (auto t = unix_number_stamp(token)) return t;
  if (token.size() > 18 && token.find('T') != std::string_view::npos)
    if (auto t = iso_instant_to_unix(token)) return t;
  const auto words = split_words(line, ' ');
  if (words.size() < 3) return std::nullopt;
  auto candidate = syslog_stamp_to_unix(year, words[0], words[1], words[2]);
  if (!candidate) return std::nullopt;
  // A stamp more than two days ahead of now is taken to be from the year before: on 2 January
  // 2025, "Dec 30" first becomes 30 December 2025 and is then read again with 2024. The margin
  // lets a local time ahead of UTC, read here as if it were UTC, keep the current year.
  if (*candidate - now <= 172800) return candidate;
  return syslog_stamp_to_unix(year - 1, words[0], words[1], words[2]);
}

std::optional<ParsedAttempt> read_log_line(std::string_view line, std::int32_t year,
                                           std::int64_t now) {
  // The user name is the client's own text and may hold " from 10.9.9.9 port 1": the address is
  // the one at the end of sshd's line (its last " from ADDR port N", then only what sshd itself
  // adds), and the name is everything before it.
  static const RE2 failed(
      R"(Failed ([a-z-]+(?:/[a-z]+)?) for (invalid user )?(.*) from (\S+) port \d+(?: ssh2(?:: [A-Z0-9-]+ \S+)?)?\s*$)");
  static const RE2 invalid(R"(Invalid user (.*) from (\S+)(?: port \d+)?\s*$)");
  static const RE2 closed(
      R"(Connection closed by (authenticating|invalid) user (.*) (\S+) port \d+(?: \[preauth\])?\s*$)");
  static const RE2 process(R"(sshd(?:-session)?\[(\d+)\]:)");
  const re2::StringPiece input(line.data(), line.size());
  ParsedAttempt a;
  std::string method, user, ip, which;
  // A string piece and not a string, because RE2 leaves its data pointer null when the optional
  // group took no part in the match. That null is what tells an existing account from an invalid
  // one.
  re2::StringPiece invalid_words;
  if (RE2::PartialMatch(input, failed, &method, &invalid_words, &user, &ip)) {
    a.entry.method = method;
    a.entry.user_exists = invalid_words.data() == nullptr;
    a.follow_up = false;
  } else if (RE2::PartialMatch(input, invalid, &user, &ip)) {
    a.entry.method = "unknown user";
    a.entry.user_exists = false;
    a.follow_up = true;
  } else if (RE2::PartialMatch(input, closed, &which, &user, &ip)) {
    a.entry.method = "gave up before logging in (key not accepted or cancelled)";
    a.entry.user_exists = which == "authenticating";
    a.follow_up = true;
  } else {
    return std::nullopt;
  }
  a.entry.user = user;
  a.entry.ip = ip;
  // The result is not checked: without a process tag the pid stays empty, and follow_up_filter
  // then keeps the record whatever its kind.
  RE2::PartialMatch(input, process, &a.pid);
  a.entry.time = line_time(line, year, now);
  return a;
}

// Counts one connection once where sshd logs it several times. If process 812 logs "Invalid user
// bob" and then two failed passwords, the two failures stay and the first line goes; if it logs
// only follow-up lines, the first of them stays. The failed pids are collected in a pass of their
// own because the follow-up line can come before the failure.
std::vector<FailedLoginEntry> follow_up_filter(std::vector<ParsedAttempt> records) {
  std::set<std::string> failed_pids;
  for (const auto& r : records)
    if (!r.follow_up && !r.pid.empty()) failed_pids.insert(r.pid);
  std::set<std::string> seen_follow_up;
  std::vector<FailedLoginEntry> entries;
  for (auto& r : records) {
    if (r.follow_up && !r.pid.empty()) {
      if (failed_pids.contains(r.pid)) continue;
      if (!seen_follow_up.insert(r.pid).second) continue;
    }
    entries.push_back(std::move(r.entry));
  }
  return entries;
}

// Groups the entries by address. Each address keeps its place even when all its attempts are older
// than seven days; its two counts are then 0.
std::vector<Offender> rank_offenders(const std::vector<FailedLoginEntry>& entries,
                                     const std::vector<std::string>& banned, std::int64_t now) {
  std::map<std::string, Offender> by_ip;
  for (const auto& e : entries) {
    auto [it, fresh] = by_ip.try_emplace(e.ip);
    Offender& o = it->second;
    if (fresh) {
      o.ip = e.ip;
      o.banned = contains(banned, e.ip);
    }
    if (e.time) {
      const std::int64_t age = now - *e.time;
      // Exactly 86400 seconds still counts as the last day, and so does a stamp ahead of now,
      // whose age is negative. The day's attempts are also part of the week's count.
      if (age > 86400) {
        if (age <= 604800) ++o.last7d;
      } else {
        ++o.last24h;
        ++o.last7d;
      }
      if (!o.last_seen || *o.last_seen < *e.time) o.last_seen = *e.time;
    } else {
      // An attempt without a readable time counts as recent in both windows, but it cannot move
      // last_seen.
      ++o.last24h;
      ++o.last7d;
    }
    // The size is tested before the push, so an address lists up to six different names.
    if (!e.user.empty() && !contains(o.users, e.user) && o.users.size() <= 5)
      o.users.push_back(e.user);
  }
  std::vector<Offender> out;
  for (auto& [ip, o] : by_ip) out.push_back(std::move(o));
  // The busiest address of the week comes first, then the busiest of the day. The address itself
  // settles ties, and as it is unique here the order is the same on each run.
  std::sort(out.begin(), out.end(), [](const Offender& a, const Offender& b) {
    if (a.last7d != b.last7d) return a.last7d > b.last7d;
    if (a.last24h != b.last24h) return a.last24h > b.last24h;
    return a.ip > b.ip;
  });
  return out;
}

}  // namespace

// P has to be assigned before the body, whose grep calls expand it. The quoting keeps the shell
// from reading the pattern's bars and brackets as its own syntax.
std::string build_failed_logins_script() {
  return std::string(kScriptPrefix) + "\necho \"@@NOW\"; date +%s\necho \"@@YEAR\"; date +%Y\nP=" +
         text::shell_single_quote(kSearchPattern) + "\n" + std::string(kFailedBody);
}

std::optional<std::int64_t> iso_instant_to_unix(std::string_view text) {
  using namespace std::chrono;
  // date's reader converts seconds it could not read from an uninitialised value, so only text
  // of the whole shape reaches it.
  static const RE2 shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:?\d{2}))");
  if (!RE2::FullMatch(text, shape)) return std::nullopt;
  const std::string input(text);
  // The first format reads an offset with a colon, the second one without. A new stream is made
  // for each try because a failed one stays failed, and text left over after the stamp counts as a
  // failure. For example, 2024-05-01T12:00:00+02:00 gives 1714557600, which is 10:00 UTC.
  for (const char* format : {"%FT%T%Ez", "%FT%T%z"}) {
    std::istringstream in(input);
    date::sys_time<microseconds> instant;
    in >> date::parse(format, instant);
    if (!in.fail() && in.peek() == std::char_traits<char>::eof())
      return date::floor<seconds>(instant).time_since_epoch().count();
  }
  // A final "Z" is cut off and the rest read as UTC, since it is no numeric offset.
  if (!input.empty() && input.back() == 'Z') {
    std::istringstream in(input.substr(0, input.size() - 1));
    date::sys_time<microseconds> instant;
    in >> date::parse("%FT%T", instant);
    if (!in.fail() && in.peek() == std::char_traits<char>::eof())
      return date::floor<seconds>(instant).time_since_epoch().count();
  }
  return std::nullopt;
}

// Puts the words together as ISO text and leaves the check of the clock to iso_instant_to_unix:
// 2024, "May", "1" and "12:00:00" become 2024-05-01T12:00:00Z. The day is padded because the shape
// there wants two digits. A month word must match the English short name exactly.
std::optional<std::int64_t> syslog_stamp_to_unix(std::int32_t year, std::string_view month,
                                                 std::string_view day, std::string_view clock) {
  int m = 0;
  for (int i = 0; i < 12; ++i)
    if (kMonths[i] == month) m = i + 1;
  if (m == 0) return std::nullopt;
  const auto d = read_u32(day);
  if (!d) return std::nullopt;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02uT", year, m, *d);
  return iso_instant_to_unix(std::string(stamp) + std::string(clock) + "Z");
}

FailedLoginsReport parse_failed_logins(std::string_view output) {
  return parse_failed_logins(output, desktop_clock());
}

FailedLoginsReport parse_failed_logins(std::string_view output, std::int64_t desktop_now) {
  const auto sections = split_script_sections(output);
  FailedLoginsReport report;
  report.complete = sections.contains("END");
  report.now = desktop_now;
  // The server's clock wins over the desktop's, so that a difference between the two does not
  // shift the ages of the server's own stamps.
  if (const auto* text = find_section(sections, "NOW"))
    if (auto value = read_i64(text::trim_unicode(*text))) report.now = *value;
  // Without a readable YEAR the year of the report's own clock stands in, never a fixed one.
  std::int32_t year = utc_year(report.now);
  if (const auto* text = find_section(sections, "YEAR"))
    if (auto value = read_i32(text::trim_unicode(*text))) year = *value;

  // The first line says whether fail2ban is there; the lines after it hold the banned addresses,
  // separated by blanks.
  const auto f2b = section_lines(find_section(sections, "F2B"));
  report.fail2ban_installed = !f2b.empty() && f2b[0] == "installed";
  for (size_t i = 1; i < f2b.size(); ++i)
    for (auto word : split_words(f2b[i], ' ')) report.banned.emplace_back(word);

  // A section that does not decode is not shown as part of the report: the report is not whole.
  auto decoded = [&](std::string_view name) -> std::optional<std::string> {
    const std::string* text = find_section(sections, name);
    if (!text) return std::nullopt;
    // base64 wraps its output, so the line breaks are taken out before decoding.
    std::string joined;
    for (char c : *text)
      if (c != '\n' && c != '\r') joined += c;
    auto bytes = text::decode_base64(joined);
    if (!bytes) {
      report.complete = false;
      return std::nullopt;
    }
    // A tried name is the client's bytes: the report holds it as UTF-8 text.
    return text::lossy_utf8_text(*bytes);
  };
  std::optional<std::string> log = decoded("JOURNAL");
  // The section's presence decides, not its content: a journal that came but did not decode is
  // still named as the source, and the log files are not read in its place.
  if (find_section(sections, "JOURNAL")) {
    report.source = "journalctl -u ssh -u sshd (last 7 days)";
  } else {
    report.source = "/var/log/auth.log";
    log = decoded("AUTHLOG");
  }
  // Decoded before it is known whether it is needed, so a damaged section marks the report
  // incomplete even when the log supplies the entries.
  const std::optional<std::string> bad_logins = decoded("LASTB");
  std::vector<ParsedAttempt> records;
  for (auto line : section_lines(log ? &*log : nullptr))
    if (auto record = read_log_line(line, year, report.now)) records.push_back(std::move(*record));
  report.entries = follow_up_filter(std::move(records));

  if (report.entries.empty()) {
    // A row that lacks one of the columns, or the closing "btmp begins" line, does not fit and is
    // skipped. These rows carry their own year, so no year has to be guessed.
    static const RE2 bad_login(R"(^(\S+)\s+(\S+)\s+(\S+)\s+\w{3} (\w{3})\s+(\d+) ([\d:]+) (\d{4}))");
    for (auto line : section_lines(bad_logins ? &*bad_logins : nullptr)) {
      std::string user, tty, ip, month, day, clock, year_text;
      if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), bad_login, &user, &tty,
                             &ip, &month, &day, &clock, &year_text))
        continue;
      const std::int32_t record_year = read_i32(year_text).value_or(year);
      FailedLoginEntry e;
      e.time = syslog_stamp_to_unix(record_year, month, day, clock);
      e.user = user;
      e.ip = ip;
      e.method = "bad login (btmp)";
      // Nothing read from the row tells whether the account exists, so it is taken as existing.
      e.user_exists = true;
      report.entries.push_back(std::move(e));
    }
    if (!report.entries.empty()) report.source = "lastb (bad-login database)";
  }
  // Needs the bans read above, and runs before the reversal, so each address collects its names in
  // the order the entries were read.
  report.offenders = rank_offenders(report.entries, report.banned, report.now);
  std::reverse(report.entries.begin(), report.entries.end());
  return report;
}

json::Document to_json(const FailedLoginsReport& report) {
  // An unknown time goes out as null, which keeps it apart from a real stamp of 0.
  auto opt = [](const std::optional<std::int64_t>& v) {
    return v ? json::Document(*v) : json::Document(nullptr);
  };
  json::Document entries = json::Document::array();
  for (const auto& e : report.entries) {
    json::Document j = json::Document::object();
    j["time"] = opt(e.time);
    j["user"] = e.user;
    j["userExists"] = e.user_exists;
    j["ip"] = e.ip;
    j["method"] = e.method;
    entries.push_back(std::move(j));
  }
  json::Document offenders = json::Document::array();
  for (const auto& o : report.offenders) {
    json::Document j = json::Document::object();
    j["ip"] = o.ip;
    j["last24h"] = o.last24h;
    j["last7d"] = o.last7d;
    j["lastSeen"] = opt(o.last_seen);
    json::Document users = json::Document::array();
    for (const auto& u : o.users) users.push_back(u);
    j["users"] = std::move(users);
    j["banned"] = o.banned;
    offenders.push_back(std::move(j));
  }
  json::Document banned = json::Document::array();
  for (const auto& b : report.banned) banned.push_back(b);
  json::Document j = json::Document::object();
  j["entries"] = std::move(entries);
  j["offenders"] = std::move(offenders);
  j["source"] = report.source;
  j["now"] = report.now;
  j["fail2banInstalled"] = report.fail2ban_installed;
  j["banned"] = std::move(banned);
  j["complete"] = report.complete;
  return j;
}

}  // namespace quarn::users
