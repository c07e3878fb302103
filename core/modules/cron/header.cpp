/*
 * Collects facts about cron on a host with a single shell script and reads its answer into a
 * CronHeader. cron_probe_script prints tagged lines, and parse_cron_probe gathers them in any
 * order before deciding on service state, login and time zone. The tags and the order of words
 * after them form a contract between the two, so a change to one needs the same change in the
 * other.
 */
#include "core/modules/cron/header.hpp"

#include <charconv>
#include <vector>

#include "core/modules/cron/next_runs.hpp"

namespace quarn::cron {

namespace {

// Splits at spaces and drops the empty pieces between repeated ones. The results are views into
// `line`, so the probe output must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= line.size()) {
    size_t at = line.find(' ', start);
    if (at == std::string_view::npos) at = line.size();
    if (at > start) out.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// A word the script could not fill in reads as empty, so short lines need no length checks in the
// parser.
std::string_view word(const std::vector<std::string_view>& w, size_t i) {
  return i < w.size() ? w[i] : std::string_view();
}

// Yields 0 for empty, overflowing or partly numeric text. A leading plus is removed because
// from_chars does not accept one.
std::int64_t read_epoch(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// `out` is written only on success.
bool read_two_digits(std::string_view text, int& out) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
    return false;
  out = (text[0] - '0') * 10 + (text[1] - '0');
  return true;
}

}  // namespace

// A yes-or-no fact is reported by the presence of its line, so absence means no. The service loop
// stops at the first unit found among cron, crond and cronie. The zone name comes from the target
// of /etc/localtime, and /etc/timezone is read only when that gives nothing.
std::string_view cron_probe_script() {
  return R"sh(if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then echo "@@SYSTEMD yes"; for u in cron crond cronie; do if systemctl cat "$u.service" >/dev/null 2>&1; then printf '%s\n' "@@SVC $u $(systemctl is-active "$u" 2>/dev/null) $(systemctl is-enabled "$u" 2>/dev/null)"; break; fi; done; fi; command -v crontab >/dev/null 2>&1 && echo "@@CRONTAB yes"; { pgrep -x cron >/dev/null 2>&1 || pgrep -x crond >/dev/null 2>&1; } && echo "@@PROC yes"; printf '%s\n' "@@TIME $(date +%s) $(date +%z)"; z=$(readlink -f /etc/localtime 2>/dev/null | sed -n 's#.*/zoneinfo/##p'); [ -n "$z" ] || z=$(cat /etc/timezone 2>/dev/null); printf '%s\n' "@@TZ $z"; printf '%s\n' "@@ME $(id -un)")sh";
}

// Expects the form printed by date +%z: "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds, "-0530"
// the negative. Malformed text counts as 0.
std::int32_t parse_offset_text(std::string_view text) {
  if (text.size() != 5) return 0;
  int hours = 0;
  int minutes = 0;
  if (!read_two_digits(text.substr(1, 2), hours) || !read_two_digits(text.substr(3, 2), minutes))
    return 0;
  const std::int32_t offset = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -offset : offset;
}

// Lines with unknown tags are passed over, so a login banner mixed into the output does no harm.
// If a tag repeats, the later values win.
CronHeader parse_cron_probe(std::string_view output, std::string_view username) {
  bool systemd = false, crontab = false, process = false, unit_active = false,
       unit_enabled = false;
  std::string unit, offset_text, zone_name, me;
  std::int64_t epoch = 0;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto w = words(line);
    if (w.empty()) continue;
    const auto first = w[0];
    if (first == "@@SYSTEMD") {
      systemd = true;
    } else if (first == "@@SVC") {
      unit = std::string(word(w, 1));
      unit_active = word(w, 2) == "active";
      const auto enabled = word(w, 3);
      unit_enabled = enabled == "enabled" || enabled == "enabled-runtime" ||
                     enabled == "static" || enabled == "alias";
    } else if (first == "@@CRONTAB") {
      crontab = true;
    } else if (first == "@@PROC") {
      process = true;
    } else if (first == "@@TIME") {
      epoch = read_epoch(word(w, 1));
      offset_text = std::string(word(w, 2));
    } else if (first == "@@TZ") {
      zone_name = std::string(word(w, 1));
    } else if (first == "@@ME") {
      me = std::string(word(w, 1));
    }
  }
  CronHeader header;
  header.has_systemd = systemd;
  header.service_unit = unit;
  // The unit's state is used only when systemd runs and a cron unit was found. Otherwise a running
  // process is the only sign, and it stands for both active and enabled.
  if (systemd && !unit.empty()) {
    header.service_active = unit_active;
    header.service_enabled = unit_enabled;
  } else {
    header.service_active = process;
    header.service_enabled = process;
  }
  header.crontab_installed = crontab;
  // The name reported by the host wins; the login used to connect only fills in when it is
  // missing.
  header.me = me.empty() ? std::string(username) : me;
  header.offset_seconds = parse_offset_text(offset_text);
  header.server_epoch = epoch;
  if (zone_name.empty()) {
    // With no zone name the raw offset is the label, for example "UTC+0200".
    header.zone_label = "UTC" + offset_text;
    return header;
  }
  bool agrees = false;
  if (const auto* named = find_time_zone(zone_name);
      named && epoch >= -377705023201LL && epoch <= 253402207200LL) {
    try {
      // The name is trusted only if its offset at the server's own clock equals the one the server
      // printed; an exception counts as disagreement.
      agrees = zone_offset_at({CronZone::named, 0, named}, epoch) == header.offset_seconds;
    } catch (const std::exception&) {
      agrees = false;
    }
  }
  if (agrees) {
    header.zone = zone_name;
    header.zone_label = zone_name;
  } else {
    // `zone` is not set here, and the label shows both facts, as in "Europe/Berlin (UTC+0000)", so
    // the mismatch is visible.
    header.zone_label = zone_name + " (UTC" + offset_text + ")";
  }
  return header;
}

// A "serverEpoch" of 0 can mean that the host's clock could not be read.
json::Document cron_header_to_json(const CronHeader& h) {
  json::Document out = json::Document::object();
  out["hasSystemd"] = h.has_systemd;
  out["serviceUnit"] = h.service_unit;
  out["serviceActive"] = h.service_active;
  out["serviceEnabled"] = h.service_enabled;
  out["crontabInstalled"] = h.crontab_installed;
  out["me"] = h.me;
  out["zone"] = h.zone;
  out["zoneLabel"] = h.zone_label;
  out["offsetSeconds"] = h.offset_seconds;
  out["serverEpoch"] = h.server_epoch;
  return out;
}

}  // namespace quarn::cron
