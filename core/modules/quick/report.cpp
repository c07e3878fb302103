#include "core/modules/quick/report.hpp"

#include "core/store/atomic_file.hpp"

namespace quarn::quick {

const std::string_view kQuickReportScript = R"sh(export LC_ALL=C
sec() { printf '\n===== %s =====\n' "$1"; }
echo "Quarn system report"
echo "Generated: $(date '+%Y-%m-%d %H:%M:%S %Z')"
sec "System"; uname -a; echo; cat /etc/os-release 2>/dev/null
sec "Uptime and load"; uptime
sec "CPU"; lscpu 2>/dev/null || grep -m1 'model name' /proc/cpuinfo
sec "Memory"; free -h 2>/dev/null || cat /proc/meminfo
sec "Swap"; swapon --show 2>/dev/null; echo "swappiness: $(cat /proc/sys/vm/swappiness 2>/dev/null)"
sec "Disks"; df -hT 2>/dev/null || df -h
sec "Block devices"; lsblk 2>/dev/null
sec "Network addresses"; ip -br addr 2>/dev/null || ifconfig 2>/dev/null
sec "Listening ports"; ss -tlnp 2>/dev/null || netstat -tlnp 2>/dev/null
sec "Top processes by CPU"; ps aux --sort=-%cpu 2>/dev/null | head -16
sec "Top processes by memory"; ps aux --sort=-%mem 2>/dev/null | head -16
sec "Failed units"; systemctl --failed --no-pager 2>/dev/null || echo "systemd not available"
sec "Time"; timedatectl 2>/dev/null || date
sec "Logged-in users"; who
sec "Recent kernel messages"; dmesg 2>/dev/null | tail -25)sh";

std::expected<void, std::string> write_report_file(const std::filesystem::path& path,
                                                   std::string_view text) {
  auto written = store::write_user_file_atomic(path, text);
  if (!written) return std::unexpected("Could not save the report: " + written.error());
  return {};
}

}  // namespace quarn::quick
