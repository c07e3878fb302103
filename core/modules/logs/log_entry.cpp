/*
 * Turns log choices into remote shell commands and the output of those commands into entries. The
 * decoders check the arguments first, build_log_command makes the journalctl or tail command from
 * them, and parse_log_line reads its output one line at a time. Severity is applied in both
 * places: journalctl filters at the source, while the text of a plain file can only be filtered as
 * it is read. A separate script lists the available sources, and parse_log_sources reads its
 * "letter|value" lines. No state is kept between calls.
 */
#include "core/modules/logs/log_entry.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "core/json/fields.hpp"
#include "core/modules/processes/fields.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::logs {

namespace {

// The units by their ids alone: list-units prints each description raw after the unit, and one
// with a line break would start a line that reads as a unit of its own.
constexpr std::string_view kSourcesScript = R"~(if command -v journalctl >/dev/null 2>&1 && journalctl -n 0 >/dev/null 2>&1; then echo 'J|1'; else echo 'J|0'; fi
if command -v systemctl >/dev/null 2>&1; then
  systemctl show --all '*.service' -p Id --no-pager 2>/dev/null | sed -n 's/^Id=/U|/p'
fi
for f in /var/log/syslog /var/log/messages /var/log/auth.log /var/log/secure /var/log/kern.log \
  /var/log/nginx/access.log /var/log/nginx/error.log /var/log/apache2/access.log \
  /var/log/apache2/error.log /var/log/httpd/access_log /var/log/httpd/error_log \
  /var/log/mysql/error.log /var/log/fail2ban.log /var/log/dpkg.log /var/log/cloud-init-output.log; do
  if [ -r "$f" ] || [ -e "$f" ]; then printf '%s\n' "F|$f"; fi
done
true
)~";

// The fields parse_journal reads, apart from __REALTIME_TIMESTAMP, which journalctl prints
// whatever is listed here. A field newly read there must be added here too, or it will be absent
// from one-time reads.
constexpr std::string_view kOutputFields =
    "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_SYSTEMD_UNIT,MESSAGE,_COMM";

// Lower numbers are more severe: 0 to 3 become error, and 7 or anything above becomes debug.
LogLevel level_of_priority(std::int64_t p) {
  if (p < 4) return LogLevel::error;
  if (p == 4) return LogLevel::warning;
  if (p == 5) return LogLevel::notice;
  if (p == 6) return LogLevel::info;
  return LogLevel::debug;
}

// For searching only: lowering can change the byte length, so positions in the result need not fit
// the original text.
std::string lower_unicode(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// Gives none only when the severity filter drops the entry; missing fields leave their defaults in
// place.
std::optional<LogEntry> parse_journal(const json::Value& object, Severity severity) {
  LogEntry entry;
  std::int64_t priority = 6;
  // The journal's JSON carries numbers as strings. A priority that is absent or does not parse
  // counts as 6, so such an entry is shown as info and dropped by both narrower filters.
  if (auto it = object.find("PRIORITY"); it != object.end() && it->is_string())
    priority = processes::parse_i64(it->get_ref<const std::string&>()).value_or(6);
  if (severity == Severity::warnings && priority > 4) return std::nullopt;
  if (severity == Severity::errors && priority > 3) return std::nullopt;
  entry.level = level_of_priority(priority);

  // Microseconds become milliseconds: "1700000000123456" gives 1700000000123. Zero or a negative
  // value leaves the time empty.
  if (auto it = object.find("__REALTIME_TIMESTAMP"); it != object.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    auto whole = processes::parse_i64(text);
    auto micros = processes::parse_f64(text);
    if (whole && *whole > 0) {
      entry.time = *whole / 1000;
    } else if (!whole && micros && *micros > 0) {
      // Reached when the text is no 64-bit integer but still reads as a number. The limit is 2^63,
      // because casting a double that large to int64 is undefined; such a time becomes the largest
      // value instead.
      const double millis = *micros / 1000;
      entry.time = millis >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
                                                   : static_cast<std::int64_t>(millis);
    }
  }
  // journalctl writes a message that is not printable UTF-8 as an array of byte values. The bytes
  // are gathered before decoding, so a character spread over several elements, such as 195 then
  // 169 for "é", comes out whole.
  if (auto it = object.find("MESSAGE"); it != object.end()) {
    if (it->is_string()) {
      entry.message = it->get<std::string>();
    } else if (it->is_array()) {
      std::string bytes;
      for (const auto& element : *it) {
        if (element.is_number_unsigned())
          bytes += static_cast<char>(element.get<std::uint64_t>() % 256);
        else if (element.is_number_integer() && element.get<std::int64_t>() >= 0)
          bytes += static_cast<char>(element.get<std::int64_t>() % 256);
      }
      entry.message = text::lossy_utf8_text(bytes);
    }
  }
  // The first of these present as a string wins, even when it is empty.
  for (const char* key : {"SYSLOG_IDENTIFIER", "_SYSTEMD_UNIT", "_COMM"}) {
    if (auto it = object.find(key); it != object.end() && it->is_string()) {
      entry.source = it->get<std::string>();
      break;
    }
  }
  return entry;
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "error";
    case LogLevel::warning:
      return "warning";
    case LogLevel::notice:
      return "notice";
    case LogLevel::info:
      return "info";
    case LogLevel::debug:
      return "debug";
  }
  return "info";
}

std::expected<Source, std::string> source_from_json(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("expected a map with `kind`");
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  // A wrong value is quoted by its head only: the answer goes back to the page whole.
  if (!kind->is_string())
    return std::unexpected("invalid type: " + json::describe(*kind) + ", expected `journal` or `file`");
  if (kind->get_ref<const std::string&>() != "journal" &&
      kind->get_ref<const std::string&>() != "file")
    return std::unexpected("unknown variant " + json::quoted_head(kind->get_ref<const std::string&>()) +
                           ", expected `journal` or `file`");
  Source source;
  if (kind->get_ref<const std::string&>() == "journal") {
    auto unit = value.find("unit");
    // A null unit means the same as none: the whole journal.
    if (unit != value.end() && !unit->is_null()) {
      if (!unit->is_string()) return std::unexpected(std::string("invalid type for `unit`"));
      source.unit = unit->get<std::string>();
    }
    return source;
  }
  // Source starts out as a journal, so the file case has to switch this off.
  source.journal = false;
  auto path = value.find("path");
  if (path == value.end()) return std::unexpected(std::string("missing field `path`"));
  if (!path->is_string()) return std::unexpected(std::string("invalid type for `path`"));
  source.path = path->get<std::string>();
  return source;
}

std::expected<Severity, std::string> parse_severity(std::string_view text) {
  if (text == "all") return Severity::all;
  if (text == "warnings") return Severity::warnings;
  if (text == "errors") return Severity::errors;
  // Keep this list in step with the comparisons above; it only feeds the error message.
  static constexpr std::string_view accepted[] = {"all", "warnings", "errors"};
  return std::unexpected(json::unknown_variant(text, accepted));
}

std::expected<Since, std::string> parse_since(std::string_view text) {
  if (text == "quarter") return Since::quarter;
  if (text == "hour") return Since::hour;
  if (text == "day") return Since::day;
  if (text == "boot") return Since::boot;
  static constexpr std::string_view accepted[] = {"quarter", "hour", "day", "boot"};
  return std::unexpected(json::unknown_variant(text, accepted));
}

// `since` counts only for a one-time journal read, and `severity` only for the journal. A file
// command carries neither, so its lines must still go through parse_log_line with the severity.
std::string build_log_command(const Source& source, Severity severity, Since since, bool follow) {
  if (!source.journal) {
    // "--" so that a path beginning with "-" is never read as an option of tail.
    const std::string path = text::shell_single_quote(source.path);
    // -F follows the name rather than the open file, so following goes on after the log is
    // rotated; -n 0 leaves out lines already there.
    return follow ? "tail -n 0 -F -- " + path + " 2>/dev/null" : "tail -n 2000 -- " + path;
  }
  std::vector<std::string> rest;
  if (source.unit) {
    rest.emplace_back("-u");
    rest.push_back(text::shell_single_quote(*source.unit));
  }
  // journalctl takes a single level as "this and more severe", so "warning" passes 0 to 4 and
  // "err" 0 to 3, the same limits as in parse_journal.
  if (severity == Severity::warnings) rest.insert(rest.end(), {"-p", "warning"});
  if (severity == Severity::errors) rest.insert(rest.end(), {"-p", "err"});
  if (follow) {
    rest.insert(rest.end(), {"-f", "-n", "0"});
  } else {
    switch (since) {
      case Since::quarter:
        rest.emplace_back("--since=-15min");
        break;
      case Since::hour:
        rest.emplace_back("--since=-1h");
        break;
      case Since::day:
        rest.emplace_back("--since=-24h");
        break;
      case Since::boot:
        rest.emplace_back("-b");
        break;
    }
    rest.insert(rest.end(), {"-n", "2000"});
  }
  auto joined = [&](bool fields) {
    std::string out = "journalctl --no-pager -o json";
    if (fields) out.append(" ").append(kOutputFields);
    for (const auto& word : rest) out.append(" ").append(word);
    return out;
  };
  if (follow) return joined(false);
  // A journalctl that refuses --output-fields fails, and the same query then runs without it. Only
  // the first try hides its error output, so the reason for a real failure still comes through.
  // Following uses the plain form at once.
  return joined(true) + " 2>/dev/null || " + joined(false);
}

std::optional<LogEntry> parse_log_line(std::string_view line, bool journal, Severity severity) {
  if (line.empty()) return std::nullopt;
  // A journal line that does not parse as an object is not lost: it goes on below as plain text.
  if (journal && line.front() == '{') {
    auto value = json::Value::parse(line, nullptr, false);
    if (!value.is_discarded() && value.is_object()) return parse_journal(value, severity);
  }
  const std::string lowered = lower_unicode(line);
  LogLevel level = LogLevel::info;
  // Words match anywhere in the line, so "critical" counts through "crit". Error is settled first,
  // and a line holding both "failed" and "warn" stays an error.
  for (std::string_view word : {"error", "fatal", "crit", "failed"})
    if (lowered.find(word) != std::string::npos) level = LogLevel::error;
  if (level == LogLevel::info && lowered.find("warn") != std::string::npos)
    level = LogLevel::warning;
  // Plain text is only ever given error, warning or info, so ruling out info is enough here.
  if (severity == Severity::warnings && level == LogLevel::info) return std::nullopt;
  if (severity == Severity::errors && level != LogLevel::error) return std::nullopt;
  return LogEntry{std::nullopt, level, std::string(), std::string(line)};
}

json::Document to_json(const LogEntry& e) {
  json::Document j = json::Document::object();
  j["time"] = e.time ? json::Document(*e.time) : json::Document(nullptr);
  j["level"] = log_level_text(e.level);
  j["source"] = e.source;
  j["message"] = e.message;
  return j;
}

json::Document log_entries_json(std::span<const LogEntry> entries) {
  json::Document list = json::Document::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

std::string serialize_log_entries(std::span<const LogEntry> entries) {
  // Plain lines keep their raw bytes, and dump would throw on invalid UTF-8 by default; the
  // replace handler writes a replacement character instead.
  return log_entries_json(entries).dump(-1, ' ', false, json::Document::error_handler_t::replace);
}

json::Document to_json(const LogSources& s) {
  json::Document j = json::Document::object();
  j["hasJournal"] = s.has_journal;
  j["units"] = s.units;
  j["files"] = s.files;
  return j;
}

std::string_view log_sources_script() {
  return kSourcesScript;
}

LogSources parse_log_sources(std::string_view output) {
  LogSources s;
  for (std::string_view line : text::split_lines(output)) {
    auto bar = line.find('|');
    // Only one-letter keys pass, which also makes line[0] and substr(2) valid. The first bar
    // decides, so "F|/var/log/a|b" keeps "/var/log/a|b" whole.
    if (bar != 1) continue;
    std::string_view rest = line.substr(2);
    switch (line[0]) {
      case 'J':
        s.has_journal = rest == "1";
        break;
      case 'U':
        if (rest.ends_with(".service")) s.units.emplace_back(rest);
        break;
      case 'F':
        s.files.emplace_back(rest);
        break;
      default:
        break;
    }
  }
  // Units are put in byte order; files stay in the order the script lists them.
  std::ranges::sort(s.units);
  return s;
}

}  // namespace quarn::logs
