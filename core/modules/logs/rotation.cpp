#include "core/modules/logs/rotation.hpp"

#include "core/modules/processes/fields.hpp"
#include "core/text/record_text.hpp"

namespace quarn::logs {

namespace {

// Comments go first; script sections (postrotate ... endscript) never set values; a block's
// paths are what stood before its "{", on that line or on lines of their own. Names of files and
// the paths of a rule come in base64 (a log file's name is whatever made it); awk hands a rule on
// as one line with its fields apart by the unit separator, which a configuration line never holds.
// Big files are those above 2048 blocks of 512 bytes (1 MiB): BusyBox's find takes no "M" size.
constexpr std::string_view kSurveyScript = R"~(if command -v logrotate >/dev/null 2>&1 || [ -x /usr/sbin/logrotate ]; then qr_rec HAS 1; fi
us=$(printf '\037')
for f in /etc/logrotate.conf /etc/logrotate.d/*; do
  [ -f "$f" ] || continue
  fb=$(qr_b64 "$f")
  qr_rec FILE "$fb"
  sed 's/#.*//' "$f" | awk -v U="$us" '
    /^[ \t]*(postrotate|prerotate|firstaction|lastaction|preremove)/ { s = 1; next }
    /^[ \t]*endscript/ { s = 0; next }
    s { next }
    /\{/ { p = p " " substr($0, 1, index($0, "{") - 1); b = 1; fr = ""; r = ""; z = ""; c = 0; next }
    /\}/ { if (b) print "R" U p U fr U r U c U z; p = ""; b = 0; next }
    b && ($1 == "daily" || $1 == "weekly" || $1 == "monthly" || $1 == "yearly" || $1 == "hourly") { fr = $1; next }
    b && $1 == "rotate" { r = $2; next }
    b && $1 == "compress" { c = 1; next }
    b && ($1 == "maxsize" || $1 == "size") { z = $2; next }
    !b && $1 ~ /^\// { p = p " " $0 }
  ' | while IFS="$us" read -r k p fr r c z; do qr_rec RULE "$fb" "$(qr_b64 "$p")" "$fr" "$r" "$c" "$z"; done
done
qr_rec VARLOG "$(du -sk /var/log 2>/dev/null | awk '{ print $1 }')"
find /var/log -type f -size +2048 -exec sh -c 'for f do printf "%s %s\n" "$(du -k -- "$f" | awk "NR == 1 { print \$1 }")" "$(printf %s "$f" | base64 | tr -d "\n")"; done' sh {} + 2>/dev/null | sort -rn | head -12 | while read -r k b; do qr_rec BIG "$k" "$b"; done
if command -v journalctl >/dev/null 2>&1; then qr_rec JOURNAL "$(journalctl --disk-usage 2>/dev/null | grep -oE '[0-9.]+[KMGT]?B?' | head -n 1)"; fi
for s in /var/lib/logrotate/status /var/lib/logrotate.status /var/lib/logrotate/logrotate.status; do
  if [ -f "$s" ]; then qr_rec LAST "$(stat -c %y "$s" | cut -d. -f1)"; break; fi
done
qr_rec END 1
)~";

// logrotate's own exit status ends the task: a pipe into tail would end with tail's.
constexpr std::string_view kRotateCommand =
    R"~(out=$(logrotate -v /etc/logrotate.conf 2>&1); rc=$?; printf '%s\n' "$out" | tail -n 60; exit $rc)~";

// The first package manager found does the install; with none of them, exit status 1 makes the
// command fail instead of ending as if it had worked. The pieces join with nothing in between, so
// the blank at the end of a piece is part of the command.
constexpr std::string_view kInstallCommand =
    "if command -v apt-get >/dev/null; then apt-get update -q && DEBIAN_FRONTEND=noninteractive "
    "apt-get install -y logrotate; elif command -v dnf >/dev/null; then dnf -y install logrotate; "
    "elif command -v apk >/dev/null; then apk add --no-cache logrotate; else exit 1; fi";

// du -k counts in blocks of 1024 bytes, so "12" becomes 12288. Text that does not parse as a
// number counts as 0.
double kib_bytes(std::string_view text) {
  return processes::parse_f64(text).value_or(0) * 1024;
}

}  // namespace

json::Document to_json(const RotationOverview& o) {
  json::Document j = json::Document::object();
  j["hasLogrotate"] = o.has_logrotate;
  json::Document rules = json::Document::array();
  for (const auto& r : o.rules) {
    json::Document rule = json::Document::object();
    rule["file"] = r.file;
    rule["paths"] = r.paths;
    rule["frequency"] = r.frequency;
    rule["rotate"] = r.rotate;
    rule["compress"] = r.compress;
    rule["maxsize"] = r.maxsize;
    rules.push_back(std::move(rule));
  }
  j["rules"] = std::move(rules);
  j["files"] = o.files;
  json::Document big = json::Document::array();
  for (const auto& b : o.big_files) {
    json::Document file = json::Document::object();
    file["path"] = b.path;
    file["bytes"] = b.bytes;
    big.push_back(std::move(file));
  }
  j["bigFiles"] = std::move(big);
  j["varLogBytes"] = o.var_log_bytes;
  j["journalUsage"] = o.journal_usage;
  j["lastRun"] = o.last_run;
  return j;
}

std::string rotation_survey_script() {
  return std::string(text::kRecordShell) + std::string(kSurveyScript);
}

std::optional<RotationOverview> parse_rotation_survey(std::string_view output) {
  if (text::read_text_records(output, "END", "p").rows.empty()) return std::nullopt;
  auto last = [&](std::string_view kind) {
    auto rows = text::read_text_records(output, kind, "p").rows;
    return rows.empty() ? std::string() : rows.back()[0];
  };
  auto files = text::read_text_records(output, "FILE", "b");
  auto rules = text::read_text_records(output, "RULE", "bbpppp");
  auto big = text::read_text_records(output, "BIG", "pb");
  // A name that did not read would leave the survey short of it: not shown as all there is.
  if (files.refused || rules.refused || big.refused) return std::nullopt;
  RotationOverview o;
  o.has_logrotate = !text::read_text_records(output, "HAS", "p").rows.empty();
  for (auto& f : files.rows) o.files.push_back(std::move(f[0]));
  for (auto& f : rules.rows) {
    RotationRule rule;
    rule.file = std::move(f[0]);
    for (auto path : processes::words(f[1])) rule.paths.emplace_back(path);
    if (rule.paths.empty()) continue;
    rule.frequency = std::move(f[2]);
    rule.rotate = std::move(f[3]);
    rule.compress = f[4] == "1";
    rule.maxsize = std::move(f[5]);
    o.rules.push_back(std::move(rule));
  }
  o.var_log_bytes = kib_bytes(last("VARLOG"));
  for (auto& f : big.rows) o.big_files.push_back(BigLogFile{std::move(f[1]), kib_bytes(f[0])});
  o.journal_usage = last("JOURNAL");
  o.last_run = last("LAST");
  return o;
}

// The size goes into the command without quotes, so only digits followed by a single K, M or G get
// through: "500M" gives "journalctl --vacuum-size=500M", while "M", "1.5G" and "500m" are refused.
std::expected<std::string, std::string> journal_vacuum_command(std::string_view size) {
  bool good = size.size() >= 2;
  for (std::size_t i = 0; good && i + 1 < size.size(); ++i)
    good = size[i] >= '0' && size[i] <= '9';
  // back() is undefined on an empty view; the length check has already cleared the flag for one.
  if (good) good = size.back() == 'K' || size.back() == 'M' || size.back() == 'G';
  if (!good) return std::unexpected(std::string("Enter a size like 500M or 1G."));
  return "journalctl --vacuum-size=" + std::string(size);
}

std::expected<LogTask, std::string> log_task(std::string_view action,
                                             const std::optional<std::string>& size) {
  if (action == "rotate") return LogTask{"Rotate logs now", std::string(kRotateCommand)};
  if (action == "install") return LogTask{"Install logrotate", std::string(kInstallCommand)};
  if (action == "vacuum") {
    // A missing size becomes empty text, which the length check refuses, so the caller gets the
    // same sentence as for a malformed one. The other actions ignore the size.
    const std::string text = size.value_or("");
    auto command = journal_vacuum_command(text);
    if (!command) return std::unexpected(command.error());
    return LogTask{"Shrink the journal to " + text, std::move(*command)};
  }
  return std::unexpected(std::string("Unknown action."));
}

}  // namespace quarn::logs
