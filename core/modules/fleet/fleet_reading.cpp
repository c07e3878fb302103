/*
 * Supplies a shell script that prints a server's load figures as "KEY|value" lines, and parses
 * that output back into a FleetReading. The key names and field order are a contract between the
 * two, so a change in the script needs the matching change in the parser. Lines may come in any
 * order, and a missing one leaves its fields at their defaults.
 */
#include "core/modules/fleet/fleet_reading.hpp"

#include "core/modules/fleet/marker_lines.hpp"
#include "core/text/lines.hpp"
#include "core/text/blanks_and_splits.hpp"

namespace quarn::fleet {

namespace {

// The network sum turns the colon after an interface name into a space, because the counter may
// follow it directly, and leaves out loopback. The disk pattern matches whole devices only, so
// sda1 is not counted again on top of sda; sectors are multiplied by 512 to give bytes. "%.0f"
// keeps large totals out of exponent notation.
constexpr std::string_view script =
    R"SH(export LC_ALL=C
printf '%s\n' "CPU|$(head -1 /proc/stat)"
awk '/^(MemTotal|MemAvailable|MemFree):/{print "MEM|"$1"|"$2}' /proc/meminfo
printf '%s\n' "LOAD|$(cut -d' ' -f1 /proc/loadavg)"
printf '%s\n' "NPROC|$(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo)"
awk 'NR>2{sub(/:/," "); if ($1!="lo") {rx+=$2; tx+=$10}} END{printf "NET|%.0f|%.0f\n", rx, tx}' /proc/net/dev
awk '$3 ~ /^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+)$/ {r+=$6; w+=$10} END{printf "DIO|%.0f|%.0f\n", r*512, w*512}' /proc/diskstats 2>/dev/null
df -Pk / 2>/dev/null | awk 'NR==2{print "ROOT|"$3"|"$2"|"$4}'
command -v systemctl >/dev/null 2>&1 && printf '%s\n' "FAILED|$(systemctl --failed --no-legend 2>/dev/null | grep -c .)"
printf '%s\n' "UP|$(cut -d' ' -f1 /proc/uptime)"
. /etc/os-release 2>/dev/null; printf '%s\n' "OS|${PRETTY_NAME:-$NAME}"
echo "END|1")SH";

double number(std::string_view text) {
  // Text that does not parse counts as 0.
  return parse_real(text::trim_blanks(text)).value_or(0);
}

}  // namespace

std::string_view fleet_metrics_script() {
  return script;
}

FleetReading parse_fleet_reading(std::string_view output) {
  FleetReading reading;
  for (auto line : text::split_lines(output)) {
    const auto parts = text::split_at(line, '|');
    if (parts.size() < 2) continue;
    const auto key = parts[0];
    const bool three = parts.size() >= 3;
    if (key == "CPU") {
      auto words = split_words(parts[1]);
      reading.cpu_counters.clear();
      // Starts at 1 to skip the "cpu" label, leaving the counters in their /proc/stat order.
      for (std::size_t i = 1; i < words.size(); ++i)
        if (auto value = parse_real(words[i])) reading.cpu_counters.push_back(*value);
    } else if (key == "MEM" && three) {
      // /proc/meminfo reports kB, so the value is scaled to bytes. The names below keep their
      // colon because awk passes the field through whole.
      const double value = number(parts[2]) * 1024;
      if (parts[1] == "MemTotal:")
        reading.mem_total = value;
      else if (parts[1] == "MemAvailable:")
        reading.mem_available = value;
      else
        reading.mem_free = value;
    } else if (key == "NET" && three) {
      reading.net_rx = number(parts[1]);
      reading.net_tx = number(parts[2]);
    } else if (key == "DIO" && three) {
      reading.disk_read = number(parts[1]);
      reading.disk_write = number(parts[2]);
    } else if (key == "LOAD") {
      reading.load1 = number(parts[1]);
    } else if (key == "ROOT" && three) {
      // The script prints used, total and available in 1024-byte blocks, in that order.
      reading.root_used = number(parts[1]) * 1024;
      reading.root_total = number(parts[2]) * 1024;
      if (parts.size() >= 4) reading.root_available = number(parts[3]) * 1024;
    } else if (key == "UP") {
      reading.uptime = number(parts[1]);
    } else if (key == "NPROC") {
      reading.cores = parse_u32(parts[1]).value_or(0);
    } else if (key == "FAILED") {
      reading.failed_units = parse_u32(parts[1]).value_or(0);
    }
  }
  return reading;
}

// Measures use against what can still be written, leaving out blocks the filesystem reserves. With
// 50 used, 45 available and a total of 100 the result is about 52.6, not 50. The plain total
// serves when no available figure was read, and an empty reading gives 0.
double root_disk_percent(const FleetReading& reading) {
  if (reading.root_available) {
    const double usable = reading.root_used + *reading.root_available;
    if (usable > 0) return reading.root_used / usable * 100;
  }
  if (reading.root_total > 0) return reading.root_used / reading.root_total * 100;
  return 0;
}

}  // namespace quarn::fleet
