#include "core/modules/quick/power.hpp"

#include <algorithm>

#include "core/modules/quick/frame.hpp"

namespace quarn::quick {

std::expected<std::string, std::string> power_command(PowerMode mode, const PowerWhen& when) {
  const std::string flag = mode == PowerMode::reboot ? "-r" : "-P";
  if (std::holds_alternative<PowerNow>(when))
    return "nohup sh -c 'timeout 1 tail -f /dev/null; shutdown " + flag +
           " now' >/dev/null 2>&1 & echo QUARN_SENT";
  if (const auto* in = std::get_if<PowerInMinutes>(&when)) {
    const auto m = std::clamp<std::uint32_t>(in->minutes, 1, 10080);
    return "shutdown " + flag + " +" + std::to_string(m) + " 2>&1";
  }
  const auto& time = std::get<PowerAt>(when).time;
  auto two_digits = [&](size_t at, std::uint64_t below) {
    const auto part = std::string_view(time).substr(at, 2);
    if (part.size() != 2 || part[0] < '0' || part[0] > '9' || part[1] < '0' || part[1] > '9')
      return false;
    return static_cast<std::uint64_t>((part[0] - '0') * 10 + (part[1] - '0')) < below;
  };
  if (time.size() != 5 || time[2] != ':' || !two_digits(0, 24) || !two_digits(3, 60))
    return std::unexpected(std::string("Enter the time as HH:MM."));
  return "shutdown " + flag + " " + time + " 2>&1";
}

bool power_now_sent(const ssh::ExecOutput& out) {
  return out.stdout_text.find("QUARN_SENT") != std::string::npos || out.exit_code == 0 ||
         out.exit_code == 255;
}

// The third value is how long process 1 has run, from /proc (BusyBox's ps has neither -p nor
// etimes): the uptime less its start, which /proc/1/stat gives in clock ticks since the boot.
const std::string_view kBootProbeCommand =
    "awk '/^btime/{print $2}' /proc/stat; echo; cut -d' ' -f1 /proc/uptime 2>/dev/null; echo; "
    "awk -v t=\"$(getconf CLK_TCK 2>/dev/null || echo 100)\" 'FNR == NR { up = $1; next } "
    "{ sub(/^.*\\) /, \"\"); printf \"%d\\n\", up - $20 / t }' /proc/uptime /proc/1/stat 2>/dev/null";

BootProbe read_boot_probe(const ssh::ExecOutput& out) {
  BootProbe probe;
  if (out.exit_code != 0) return probe;
  std::vector<std::string> lines;
  std::string_view text = out.stdout_text;
  while (true) {
    const size_t end = text.find('\n');
    lines.emplace_back(trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Blank lines separate the three values, so a missing one keeps the others in place.
  std::vector<std::string> slots(3);
  size_t slot = 0;
  for (const auto& line : lines) {
    if (line.empty()) {
      ++slot;
      continue;
    }
    if (slot < 3 && slots[slot].empty()) slots[slot] = line;
  }
  probe.boot = read_i64(slots[0]);
  for (size_t i : {size_t{1}, size_t{2}}) {
    // The first word: /proc/uptime also holds the idle time.
    const auto words = split_blanks(slots[i]);
    const auto value = words.empty() ? std::nullopt : read_double(words[0]);
    if (value && *value >= 0) probe.uptime = probe.uptime ? std::min(*probe.uptime, *value) : *value;
  }
  return probe;
}

bool came_back(const BootProbe& probe, std::int64_t previous_boot, double seconds_waited) {
  if (!probe.boot) return false;
  // Without an earlier boot time (the page had no state) any answer is the server back.
  if (previous_boot == 0) return true;
  if (*probe.boot > previous_boot + 5) return true;
  // A boot time read first may still be the old system's (it goes down a second after the
  // request answered), and in a container it is the host's: what started after the wait began
  // is the new system.
  return probe.uptime && *probe.uptime < seconds_waited;
}

runtime::Task<bool> wait_for_new_boot(RebootWaitSteps steps, std::int64_t previous_boot) {
  for (int attempt = 0; attempt < kRebootTries; ++attempt) {
    auto logging_in = steps.login();
    const auto out = co_await std::move(logging_in);
    if (came_back(read_boot_probe(out), previous_boot, steps.waited())) co_return true;
    auto pausing = steps.sleep(std::chrono::seconds(5));
    co_await std::move(pausing);
  }
  co_return false;
}

}  // namespace quarn::quick
