/*
 * Turns the text printed by three shell scripts into structs and those into JSON. For each kind of
 * reading a getter supplies the script, a parse function reads its KEY|value lines, and a json
 * function shapes the reply. The parsers do not report failure: an unknown key is passed over and
 * a missing line leaves its field at the default, so the caller looks for the closing END|1 record
 * itself. The only state carried between readings is the caller's list of CPU counters, which the
 * metrics parser compares and then replaces.
 */
#include "core/modules/overview/overview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "core/modules/fleet/marker_lines.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/record_text.hpp"

namespace quarn::overview {

namespace {

using fleet::parse_real;

// Each fact is one KEY|value line, and a tool that is absent leaves an empty value or a fallback,
// not an error. DOCKER is printed only when the command exists. END|1 has to stay last, because
// its arrival is what shows that the output was not cut off.
constexpr std::string_view info_script =
    R"SH(printf '%s\n' "HOST|$(hostname 2>/dev/null || cat /etc/hostname)"
. /etc/os-release 2>/dev/null; printf '%s\n' "OS|${PRETTY_NAME:-$(uname -s)}"
printf '%s\n' "KERNEL|$(uname -r)"
printf '%s\n' "ARCH|$(uname -m)"
printf '%s\n' "UID|$(id -u)"
M=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -1)
[ -z "$M" ] && M=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo 2>/dev/null | head -1)
printf '%s\n' "CPUMODEL|$M"
printf '%s\n' "VIRT|$(systemd-detect-virt 2>/dev/null || echo unknown)"
printf '%s\n' "INIT|$(cat /proc/1/comm 2>/dev/null)"
for p in apt-get dnf yum apk zypper pacman; do command -v $p >/dev/null 2>&1 && { printf '%s\n' "PKG|$p"; break; }; done
printf '%s\n' "IPS|$(hostname -I 2>/dev/null || ip -o -4 addr show scope global 2>/dev/null | awk '{print $4}' | cut -d/ -f1 | tr '\n' ' ')"
printf '%s\n' "TZ|$(timedatectl show -p Timezone --value 2>/dev/null || cat /etc/timezone 2>/dev/null || readlink /etc/localtime | sed 's|.*/zoneinfo/||')"
printf '%s\n' "TIME|$(date '+%Y-%m-%d %H:%M:%S %Z')"
command -v docker >/dev/null 2>&1 && echo "DOCKER|1"
echo "END|1")SH";

// {disks} is a marker that overview_metrics_script replaces, so this text is not runnable as it
// stands. BOOT adds the start of process 1 to the kernel's boot time, which also fits a container:
// btime 1700000000 with 500 ticks at 100 per second gives 1700000005. The sed there cuts
// everything up to the process name's closing bracket, since a name may hold blanks and would
// shift the columns awk counts.
constexpr std::string_view metrics_script =
    R"SH(printf '%s\n' "UP|$(cut -d' ' -f1 /proc/uptime)"
printf '%s\n' "LOAD|$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "CPU|$(head -1 /proc/stat)"
printf '%s\n' "CORES|$(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo)"
awk '/^(MemTotal|MemAvailable|MemFree|SwapTotal|SwapFree):/{print "MEM|"$1"|"$2}' /proc/meminfo
printf '%s\n' "PROCS|$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)"
printf '%s\n' "SESS|$(who 2>/dev/null | wc -l)"
printf '%s\n' "BOOT|$(( $(awk '/^btime/{print $2}' /proc/stat) + $(sed 's/.*) //' /proc/1/stat | awk '{print $20}') / $(getconf CLK_TCK 2>/dev/null || echo 100) ))"
{disks}echo "END|1")SH";

// The disks: each mount of /proc/self/mounts, whose fields write a blank, a tab, a line break and a
// backslash as \ooo (so that a line is one mount), with its sizes from `stat -f` (fundamental
// block size, blocks, free blocks, blocks free to users) and its device, type and mount point in
// base64. df prints a mount point raw (BusyBox) or with "?" for a control character (GNU), and its
// columns split at a blank in a device's name. Pseudo and system mounts are passed over before
// they cost a stat; the reader drops them too.
constexpr std::string_view disks_script =
    R"SH(qr_raw() { case $1 in *\\*) qr_r=$(printf "x$(printf '%s' "$1" | sed 's/%/%%/g')x"); qr_r=${qr_r#x}; printf '%s' "${qr_r%x}" ;; *) printf '%s' "$1" ;; esac; }
while read -r qd qm qt qr_rest; do
  case $qt in {}) continue ;; esac
  case $qm in {}) continue ;; esac
  qd=$(qr_raw "$qd"; printf x); qd=${qd%x}; qt=$(qr_raw "$qt"; printf x); qt=${qt%x}; qm=$(qr_raw "$qm"; printf x); qm=${qm%x}
  set -- $(stat -f -c '%S %b %f %a' -- "$qm" 2>/dev/null)
  [ $# -eq 4 ] || continue
  qr_rec DISK "$(qr_b64 "$qd")" "$(qr_b64 "$qt")" "$1" "$2" "$3" "$4" "$(qr_b64 "$qm")"
done < /proc/self/mounts
)SH";

// A UNIT line is written only for a name that is installed, whatever its state, so a stopped
// service is still listed. The branches of the firewall test print at most one FW line. With
// neither systemd nor rc-service there are no UNIT lines, yet END|1 still follows.
constexpr std::string_view services_script =
    R"SH(UNITS="nginx apache2 httpd caddy lsws lshttpd mysql mysqld mariadb postgresql mongod redis-server redis valkey-server docker"
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  installed=$(systemctl list-unit-files --type=service --no-legend 2>/dev/null | awk '{print $1}')
  for u in $UNITS; do
    printf '%s\n' "$installed" | grep -qx "$u.service" || continue
    printf '%s\n' "UNIT|$u|$(systemctl is-active "$u" 2>/dev/null)"
  done
elif command -v rc-service >/dev/null 2>&1; then
  for u in $UNITS; do
    [ -x "/etc/init.d/$u" ] || continue
    if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service "$u" status >/dev/null 2>&1; then printf '%s\n' "UNIT|$u|active"; else printf '%s\n' "UNIT|$u|inactive"; fi
  done
fi
command -v docker >/dev/null 2>&1 && echo "DOCKER|1"
# A plain login's PATH often lacks the system folders where ufw lives.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
# The firewall the Firewall page manages: ufw when it is on, else firewalld when it runs, else
# whichever is installed; "stopped" for a ufw that is on in its file while its service is not
# running, so that nothing filters.
U=""; F=""
if command -v ufw >/dev/null 2>&1; then
  U=inactive; grep -qi '^ENABLED=yes' /etc/ufw/ufw.conf 2>/dev/null && U=active
fi
if command -v firewall-cmd >/dev/null 2>&1; then F=$(systemctl is-active firewalld 2>/dev/null); [ -n "$F" ] || F=unknown; fi
if [ "$U" = active ] || { [ -n "$U" ] && [ "$F" != active ]; }; then
  if [ "$U" = active ] && [ -d /run/systemd/system ] && [ "$(systemctl is-active ufw 2>/dev/null)" != active ]; then U=stopped; fi
  printf 'FW|ufw|%s\n' "$U"
elif [ -n "$F" ]; then
  [ "$F" = unknown ] && F=""
  printf 'FW|firewalld|%s\n' "$F"
fi
echo "END|1")SH";

// Compared as whole names, both in the shell's case pattern and in real_disk.
constexpr std::array<std::string_view, 14> pseudo_types{
    "proc",    "nsfs",     "tmpfs",    "sysfs",    "ramfs",      "cgroup",        "devpts",
    "autofs",  "cgroup2",  "devtmpfs", "squashfs", "efivarfs",   "fuse.lxcfs",    "fuse.snapfuse"};
// Compared as prefixes, so "/snap" also covers "/snap/core/1". The slash at the end of "/etc/"
// limits that entry to mounts below the folder, such as a container's /etc/hosts.
constexpr std::array<std::string_view, 10> system_mounts{
    "/proc", "/sys", "/dev", "/run", "/snap", "/var/lib/docker", "/var/lib/containers",
    "/etc/", "/usr/lib/modules", "/lib/modules"};

// For fields where one unreadable number should show as 0 and not spoil the rest of the reading.
double real_or_zero(std::string_view text) {
  return parse_real(text).value_or(0);
}

// A count of blocks, or none for one that cannot be (not a number, or below zero).
std::optional<double> block_count(std::string_view text) {
  auto number = parse_real(text);
  // The finite test is needed beside the sign test: a NaN compares false with "< 0" and would
  // pass.
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  return *number;
}

// A disk record's sizes: a count that cannot be (not a number, below zero, more free blocks than
// blocks) drops the disk.
std::optional<DiskUsage> disk_of(std::vector<std::string>& row) {
  // The row holds seven columns: device, type, four counts and mount point. The counts therefore
  // start at index 2, and the mount point is at 6.
  std::array<double, 4> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto number = block_count(row[2 + i]);
    if (!number) return std::nullopt;
    counts[i] = *number;
  }
  // The names follow the order of the stat format '%S %b %f %a'. With 4096, 1000, 400 and 350 the
  // total is 4096000, used is 600 blocks or 2457600, and free is 350 blocks or 1433600. Used and
  // free may add up to less than the total, because blocks reserved for root count in neither.
  const auto [block, blocks, free, available] = counts;
  // Keeps used, computed as blocks minus free, from going below zero.
  if (free > blocks) return std::nullopt;
  // The strings are moved out, so the row must not be read again afterwards.
  return DiskUsage{std::move(row[0]), std::move(row[1]), std::move(row[6]), blocks * block,
                   (blocks - free) * block, available * block};
}

// Repeats the shell loop's filter on the decoded names, and adds the size and path tests that the
// loop does not make.
bool real_disk(const DiskUsage& disk) {
  if (std::ranges::find(pseudo_types, disk.fs_type) != pseudo_types.end()) return false;
  // In bytes. This also drops a filesystem that reports no blocks at all, whose total is 0.
  if (disk.total < 1000000) return false;
  // The empty test must come first, as it guards the look at the first character.
  if (disk.mount.empty() || disk.mount[0] != '/') return false;
  return std::ranges::none_of(system_mounts,
                              [&](std::string_view prefix) { return disk.mount.starts_with(prefix); });
}

// A mount point mounted over shows the last mount's sizes (stat sees that one): the last of them
// stands for it.
std::vector<DiskUsage> one_per_device(std::vector<DiskUsage> listed) {
  // Two rounds of removing duplicates, first by mount point, then by device. From sda1 on "/",
  // sda1 on "/mnt/b" and sdb1 on "/mnt/a", the second round drops "/mnt/b", since its device is
  // already shown at "/".
  std::vector<DiskUsage> disks;
  // Walks backwards so that the first entry met for a mount point is the last one listed.
  for (auto it = listed.rbegin(); it != listed.rend(); ++it)
    if (std::ranges::find(disks, it->mount, &DiskUsage::mount) == disks.end()) disks.push_back(std::move(*it));
  // Puts the entries back in listed order, which the stable sort below then keeps among mount
  // points of equal length.
  std::ranges::reverse(disks);
  // Shortest path first, so that the loop below keeps a device's shortest mount point and drops
  // longer ones such as bind mounts.
  std::ranges::stable_sort(disks, {}, [](const DiskUsage& d) { return d.mount.size(); });
  std::vector<DiskUsage> kept;
  for (auto& disk : disks)
    if (std::ranges::find(kept, disk.device, &DiskUsage::device) == kept.end())
      kept.push_back(std::move(disk));
  // The order by length served only the choice above; the result is ordered by path.
  std::ranges::stable_sort(kept, {}, &DiskUsage::mount);
  return kept;
}

json::Document pair_json(const std::pair<std::string, std::string>& pair) {
  return json::Document::array({pair.first, pair.second});
}

}  // namespace

std::vector<std::vector<std::string>> split_pipe_lines(std::string_view output) {
  std::vector<std::vector<std::string>> lines;
  for (auto line : text::split_lines(output)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    for (auto piece : text::split_at(line, '|')) fields.emplace_back(text::trim_blanks(piece));
    lines.push_back(std::move(fields));
  }
  return lines;
}

std::string_view overview_info_script() {
  return info_script;
}

// When a key comes twice, the later line wins.
OverviewInfo parse_overview_info(std::string_view output) {
  OverviewInfo info;
  for (const auto& fields : split_pipe_lines(output)) {
    if (fields.size() < 2) continue;
    const std::string& key = fields[0];
    std::string value = fields[1];
    // A value may itself hold "|", so its pieces are joined again: "OS|A|B" gives "A|B". Blanks
    // around an inner bar are lost, because each piece was trimmed.
    for (std::size_t i = 2; i < fields.size(); ++i) value += "|" + fields[i];
    if (key == "HOST") info.hostname = value;
    else if (key == "OS") info.os = value;
    else if (key == "KERNEL") info.kernel = value;
    else if (key == "ARCH") info.arch = value;
    else if (key == "CPUMODEL") info.cpu_model = value;
    else if (key == "VIRT") info.virt = value;
    else if (key == "TZ") info.timezone = value;
    else if (key == "TIME") info.server_time = value;
    else if (key == "UID") info.is_root = value == "0";
    else if (key == "INIT") {
      // Both process names are shown under one label; another name, such as "systemd", passes
      // through unchanged.
      if (value == "init" || value == "openrc-init")
        info.init_system = "OpenRC / SysV";
      else
        info.init_system = value;
    } else if (key == "PKG") {
      while (value.ends_with("-get")) value.resize(value.size() - 4);
      // By now "apt-get" has been cut to "apt", while "dnf" is as the script wrote it.
      info.package_manager = value;
    } else if (key == "IPS") {
      // Cleared first, so that a second IPS line replaces the list and does not add to it.
      info.private_ips.clear();
      for (auto word : fleet::split_words(value)) info.private_ips.emplace_back(word);
    } else if (key == "DOCKER") {
      // The line's presence is the answer; its value is not looked at.
      info.has_docker = true;
    }
  }
  return info;
}

// Facts that were not found are still present in the object, as empty strings or false.
json::Document overview_info_json(const OverviewInfo& info) {
  json::Document object = json::Document::object();
  object["hostname"] = info.hostname;
  object["os"] = info.os;
  object["kernel"] = info.kernel;
  object["arch"] = info.arch;
  object["isRoot"] = info.is_root;
  object["cpuModel"] = info.cpu_model;
  object["virt"] = info.virt;
  object["initSystem"] = info.init_system;
  object["packageManager"] = info.package_manager;
  object["privateIps"] = info.private_ips;
  object["timezone"] = info.timezone;
  object["serverTime"] = info.server_time;
  object["hasDocker"] = info.has_docker;
  return object;
}

// The script is assembled on the first call and kept in a static, so the returned view stays valid
// after the call returns.
std::string_view overview_metrics_script() {
  static const std::string script = [] {
    std::string types, mounts;
    for (auto type : pseudo_types) types += (types.empty() ? "" : "|") + std::string(type);
    // The star turns each entry into a shell prefix pattern, giving "/proc*|/sys*|..." to match
    // the starts_with test in real_disk.
    for (auto mount : system_mounts) mounts += (mounts.empty() ? "" : "|") + std::string(mount) + "*";
    const std::string disks = text::fill(disks_script, types, mounts);
    std::string all(metrics_script);
    // The 7 is the length of "{disks}". The record functions go in before the loop that calls
    // qr_rec and qr_b64. If the marker were gone from metrics_script, find would return npos and
    // replace would throw.
    all.replace(all.find("{disks}"), 7, std::string(text::kRecordShell) + disks);
    return all;
  }();
  return script;
}

// The list in stored is read and overwritten here, so a caller that shares it between threads must
// hold its lock for the whole call. It should also pass complete output only, as END is not
// checked.
OverviewMetrics parse_overview_metrics(std::string_view output, std::vector<double>& stored) {
  OverviewMetrics metrics;
  // Collected first and combined after the loop, so the result does not depend on the order of the
  // MEM lines.
  double mem_available = 0, mem_free = 0, swap_free = 0;
  bool available_seen = false;
  std::vector<DiskUsage> disks;
  for (auto line : text::split_lines(output)) {
    std::vector<std::string> fields;
    for (auto piece : text::split_at(line, '|')) fields.emplace_back(text::trim_blanks(piece));
    if (fields.size() < 2) continue;
    const std::string& key = fields[0];
    const std::string& value = fields[1];
    if (key == "UP") {
      metrics.uptime = real_or_zero(value);
    } else if (key == "LOAD") {
      std::vector<double> loads;
      for (auto word : fleet::split_words(value))
        if (auto number = parse_real(word)) loads.push_back(*number);
      // With fewer than three readable numbers all three loads stay 0, so that a value cannot slip
      // into another's place.
      if (loads.size() >= 3) {
        metrics.load1 = loads[0];
        metrics.load5 = loads[1];
        metrics.load15 = loads[2];
      }
    } else if (key == "CPU") {
      auto words = fleet::split_words(value);
      std::vector<double> counters;
      // Starts at 1 to skip the "cpu" label.
      for (std::size_t i = 1; i < words.size(); ++i)
        if (auto number = parse_real(words[i])) counters.push_back(*number);
      // Idle time needs indexes 3 and 4. A shorter line leaves the stored counters as they were.
      if (counters.size() < 5) continue;
      // The list is empty on a server's first reading, so no percentage is set then; the counters
      // are still stored below for the next one.
      if (stored.size() == counters.size()) {
        const double new_sum = std::accumulate(counters.begin(), counters.end(), 0.0);
        const double old_sum = std::accumulate(stored.begin(), stored.end(), 0.0);
        // Equal sums would divide by zero, and a smaller sum means the counters restarted, as
        // after a reboot. In both cases the percentage stays unset.
        if (new_sum - old_sum > 0) {
          // Idle and I/O wait together count as not busy. From 100 0 50 800 50 to 160 0 70 910 60
          // the sum grows by 200 and idle by 120, which gives 100 * (1 - 0.6) = 40. The clamp
          // covers uneven counters, such as an I/O wait that went down.
          const double idle = (counters[3] + counters[4]) - (stored[3] + stored[4]);
          metrics.cpu_percent = std::clamp(100 * (1 - idle / (new_sum - old_sum)), 0.0, 100.0);
        }
      }
      stored = std::move(counters);
    } else if (key == "CORES") {
      metrics.cores = fleet::parse_u32(value).value_or(0);
    } else if (key == "PROCS") {
      metrics.processes = fleet::parse_u32(value).value_or(0);
    } else if (key == "SESS") {
      metrics.sessions = fleet::parse_u32(value).value_or(0);
    } else if (key == "BOOT") {
      metrics.boot_time = fleet::parse_i64(value).value_or(0);
    } else if (key == "MEM" && fields.size() >= 3) {
      // /proc/meminfo counts in units of 1024 bytes; the struct holds bytes. The names compared
      // below keep their colon, because awk prints the first word whole.
      const double number = real_or_zero(fields[2]) * 1024;
      if (value == "MemTotal:") metrics.mem_total = number;
      else if (value == "MemAvailable:") {
        mem_available = number;
        available_seen = true;
      } else if (value == "MemFree:") mem_free = number;
      else if (value == "SwapTotal:") metrics.swap_total = number;
      else if (value == "SwapFree:") swap_free = number;
    }
  }
  // Disk records have no branch in the loop above and are read here in a second pass. The pattern
  // follows the order in which the script writes the columns, with b for those sent through
  // qr_b64.
  for (auto& row : text::read_text_records(output, "DISK", "bbppppb").rows)
    if (auto disk = disk_of(row); disk && real_disk(*disk)) disks.push_back(std::move(*disk));
  // Kernels that do not report MemAvailable fall back to MemFree. The flag tells a missing line
  // from a real value of 0.
  metrics.mem_used =
      std::max(metrics.mem_total - (available_seen ? mem_available : mem_free), 0.0);
  metrics.swap_used = std::max(metrics.swap_total - swap_free, 0.0);
  metrics.disks = one_per_device(std::move(disks));
  return metrics;
}

json::Document overview_metrics_json(const OverviewMetrics& metrics) {
  json::Document object = json::Document::object();
  // An unset percentage becomes an empty Document and not 0, so a first reading cannot be taken
  // for an idle server.
  object["cpuPercent"] = metrics.cpu_percent ? json::Document(*metrics.cpu_percent) : json::Document();
  object["cores"] = metrics.cores;
  object["load1"] = metrics.load1;
  object["load5"] = metrics.load5;
  object["load15"] = metrics.load15;
  object["memTotal"] = metrics.mem_total;
  object["memUsed"] = metrics.mem_used;
  object["swapTotal"] = metrics.swap_total;
  object["swapUsed"] = metrics.swap_used;
  object["uptime"] = metrics.uptime;
  object["processes"] = metrics.processes;
  object["sessions"] = metrics.sessions;
  object["bootTime"] = metrics.boot_time;
  json::Document disks = json::Document::array();
  for (const auto& disk : metrics.disks) {
    json::Document entry = json::Document::object();
    entry["device"] = disk.device;
    entry["fsType"] = disk.fs_type;
    entry["mount"] = disk.mount;
    entry["total"] = disk.total;
    entry["used"] = disk.used;
    entry["free"] = disk.free;
    disks.push_back(std::move(entry));
  }
  object["disks"] = std::move(disks);
  return object;
}

// Rounds down and shows at most two units: 3599 gives "59m", 3700 gives "1h 1m" and 90061 gives
// "1d 1h".
std::string format_duration_short(double seconds) {
  // NaN, infinity and negative values become 0 before the cast, which has no defined result for
  // them, and so print as "0m".
  const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  if (whole < 3600) return std::to_string(whole / 60) + "m";
  if (whole < 86400) return std::to_string(whole / 3600) + "h " + std::to_string(whole % 3600 / 60) + "m";
  return std::to_string(whole / 86400) + "d " + std::to_string(whole % 86400 / 3600) + "h";
}

std::string_view overview_services_script() {
  return services_script;
}

// A line counts only with the exact number of fields for its key. Units keep the order in which
// the script printed them.
OverviewServices parse_overview_services(std::string_view output) {
  OverviewServices services;
  for (auto line : text::split_lines(output)) {
    const auto fields = text::split_at(line, '|');
    if (fields.size() == 2 && fields[0] == "DOCKER") {
      services.docker = true;
    } else if (fields.size() == 3 && fields[0] == "UNIT") {
      services.units.emplace_back(std::string(fields[1]), std::string(text::trim_blanks(fields[2])));
    } else if (fields.size() == 3 && fields[0] == "FW") {
      // The state may be empty: the script prints it so when firewall-cmd exists but systemctl
      // gave no answer. A later FW line would replace an earlier one.
      services.firewall.emplace(std::string(fields[1]), std::string(text::trim_blanks(fields[2])));
    }
  }
  return services;
}

json::Document overview_services_json(const OverviewServices& services) {
  json::Document object = json::Document::object();
  json::Document units = json::Document::array();
  for (const auto& unit : services.units) units.push_back(pair_json(unit));
  object["units"] = std::move(units);
  object["docker"] = services.docker;
  // No firewall found gives an empty Document, which differs from a pair with an empty state.
  object["firewall"] = services.firewall ? pair_json(*services.firewall) : json::Document();
  return object;
}

}  // namespace quarn::overview
