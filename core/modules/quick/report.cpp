#include "core/modules/quick/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  auto failure = [](int error) {
    return std::unexpected("Could not save the report: " + std::string(std::strerror(error)));
  };
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return failure(errno);
  fchmod(fd, 0644);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      return failure(error);
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = fsync(fd) == 0;
  int error = errno;
  const bool closed = close(fd) == 0;
  if (!closed) error = errno;
  if (!synced || !closed) {
    unlink(temporary.c_str());
    return failure(error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return failure(error);
  }
  return {};
}

}  // namespace quarn::quick
