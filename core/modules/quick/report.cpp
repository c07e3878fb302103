/*
 * Holds the shell script that gathers a plain-text report about a server, and writes finished text
 * to a local file. The two do not call each other: the caller runs the script and passes its
 * output on.
 */
#include "core/modules/quick/report.hpp"

#include "core/store/atomic_file.hpp"

namespace quarn::quick {

// In top_procs, everything up to the last ") " is cut from a stat line, so a process name with
// blanks or brackets cannot shift the fields. What is left starts at field 3, so f[12] and f[13]
// are user and system ticks, f[20] the start and f[22] the resident pages. With 100 ticks a
// second, 300 ticks over a life of 60 s give 5.0 %. The argument is the printed column to sort by:
// 3 for CPU, 5 for memory.
const std::string_view kQuickReportScript = R"sh(export LC_ALL=C
sec() { printf '\n===== %s =====\n' "$1"; }
# From /proc, as BusyBox's ps neither sorts nor has a CPU column: the CPU share over each
# process's life (as ps gives it), the resident memory, the owner by the owner of /proc/PID.
top_procs() {
  printf '%7s %-12s %5s %5s %9s %s\n' PID USER %CPU %MEM RSS_KB COMMAND
  { ls -ln /proc 2>/dev/null | awk '$1 ~ /^d/ && $NF ~ /^[0-9]+$/ { print "U", $NF, $3 }'
    cat /proc/[0-9]*/stat 2>/dev/null; } | awk -v up="$(cut -d' ' -f1 /proc/uptime)" \
    -v t="$(getconf CLK_TCK 2>/dev/null || echo 100)" -v pg="$(getconf PAGESIZE 2>/dev/null || echo 4096)" \
    -v mem="$(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo)" '
    FILENAME == "/etc/passwd" { split($0, w, ":"); name[w[3]] = w[1]; next }
    $1 == "U" { owner[$2] = $3; next }
    {
      rest = $0; sub(/.*\) /, "", rest); split(rest, f, " ")
      c = substr($0, index($0, "(") + 1, length($0) - length(rest) - index($0, "(") - 2)
      life = up - f[20] / t; cpu = life > 0 ? (f[12] + f[13]) / t / life * 100 : 0
      kb = f[22] * pg / 1024; pm = mem > 0 ? kb / mem * 100 : 0; u = ($1 in owner) ? owner[$1] : "?"; if (u in name) u = name[u]
      printf "%7d %-12s %5.1f %5.1f %9d %s\n", $1, u, cpu, pm, kb, c
    }' /etc/passwd - | sort -k"$1,$1"nr | head -n 15
}
echo "Quarn system report"
printf '%s\n' "Generated: $(date '+%Y-%m-%d %H:%M:%S %Z')"
sec "System"; uname -a; echo; cat /etc/os-release 2>/dev/null
sec "Uptime and load"; uptime
sec "CPU"; lscpu 2>/dev/null || grep -m1 'model name' /proc/cpuinfo
sec "Memory"; free -h 2>/dev/null || cat /proc/meminfo
sec "Swap"; cat /proc/swaps 2>/dev/null; printf '%s\n' "swappiness: $(cat /proc/sys/vm/swappiness 2>/dev/null)"
# BusyBox's df prints its table and exits 1 when one mount cannot be read: a table printed is kept.
sec "Disks"; qn_df=$(df -hT 2>/dev/null); if [ -n "$qn_df" ]; then printf '%s\n' "$qn_df"; else df -h; fi
sec "Block devices"; lsblk 2>/dev/null
sec "Network addresses"; ip -br addr 2>/dev/null || ifconfig 2>/dev/null
sec "Listening ports"; if command -v ss >/dev/null 2>&1; then ss -tlnp; else netstat -tln; fi 2>&1
sec "Top processes by CPU"; top_procs 3
sec "Top processes by memory"; top_procs 5
sec "Failed units"; systemctl --failed --no-pager 2>/dev/null || echo "systemd not available"
sec "Time"; timedatectl 2>/dev/null || date
sec "Logged-in users"; who
sec "Recent kernel messages"; dmesg 2>/dev/null | tail -25)sh";

// The text is not tested for being empty here; save_system_report has that rule.
std::expected<void, std::string> write_report_file(const std::filesystem::path& path,
                                                   std::string_view text) {
  // The error is passed on behind a fixed opening, so the user sees both what failed and why.
  auto written = store::write_user_file_atomic(path, text);
  if (!written) return std::unexpected("Could not save the report: " + written.error());
  return {};
}

}  // namespace quarn::quick
