#include "core/modules/quick/power.hpp"

#include <algorithm>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/text/lines.hpp"

namespace quarn::quick {

namespace {

// Runs the tool named by "$@" apart from this login, so that a server going down cannot cut the
// answer short, and tells what became of it. "QUARN_STARTED" comes before the tool runs: a
// connection that drops after it is the server going down. The tool's own words go to standard
// error with "QUARN_REFUSED" when it refuses; "QUARN_SENT" when it took the request: systemd's
// shutdown and BusyBox's poweroff answer at once, while sysvinit's shutdown waits in the
// foreground for its time and writes its pid file once it has taken it. The marker this request
// holds is released on a refusal (`quarn_power_release`, defined by the caller), but not when the
// tool did not answer: it may still go ahead. The run's folder
// goes with it however it ends, a stop or a time limit too. The tool runs detached: nobody's child,
// in a session of its own and without the run's tag, so that no stop of the run ends a request the
// server may have taken.
constexpr std::string_view kPowerRun = R"sh(
p=$(cat /run/shutdown.pid /var/run/shutdown.pid 2>/dev/null | head -n 1)
printf '%s\n' QUARN_STARTED
d=$(mktemp -d /run/quarn-power.XXXXXX 2>/dev/null || mktemp -d 2>/dev/null) || {
  if "$@" >&2; then printf '%s\n' QUARN_SENT; exit 0; fi
  quarn_power_release; printf '%s\n' QUARN_REFUSED; exit 1
}
trap 'rm -rf "$d"' EXIT
( unset QUARN_RUN_TAG
  setsid sh -c '"$@"; echo $? > "$0.rc"' "$d/st" "$@" >"$d/out" 2>&1 </dev/null & )
i=0
while [ ! -s "$d/st.rc" ]; do
  s=$(cat /run/shutdown.pid /var/run/shutdown.pid 2>/dev/null | head -n 1)
  if [ -n "$s" ] && [ "$s" != "$p" ] && [ -d "/proc/$s" ]; then
    rm -rf "$d"; printf '%s\n' QUARN_SENT; exit 0
  fi
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    # It may still take the request: the marker keeps its hold until it ends by itself.
    cat "$d/out" >&2; rm -rf "$d"
    printf '%s did not answer within 10 s. It may still go ahead, so no change that can cut SSH is made on this server for the next %s minutes.\n' "$1" "@HOLD_MINUTES@" >&2; printf '%s\n' QUARN_REFUSED; exit 1
  fi
  sleep 0.1 2>/dev/null || sleep 1
done
rc=$(cat "$d/st.rc")
if [ "$rc" != 0 ]; then
  cat "$d/out" >&2; [ -s "$d/out" ] || printf '%s ended with status %s.\n' "$1" "$rc" >&2; rm -rf "$d"; quarn_power_release; printf '%s\n' QUARN_REFUSED; exit 1
fi
rm -rf "$d"
printf '%s\n' QUARN_SENT
)sh";

}  // namespace

// sysvinit's shutdown takes -P only beside -h; systemd's takes -h -P as a power off too. A server
// without shutdown (BusyBox's tools alone) goes down now by BusyBox's poweroff or reboot; it has
// nothing to schedule with.
std::expected<std::string, std::string> power_command(PowerMode mode, const PowerWhen& when) {
  const bool reboot = mode == PowerMode::reboot;
  const std::string flag = reboot ? "-r" : "-h -P";
  std::string at;
  if (std::holds_alternative<PowerNow>(when)) {
    at = "now";
  } else if (const auto* in = std::get_if<PowerInMinutes>(&when)) {
    at = "+" + std::to_string(std::clamp<std::uint32_t>(in->minutes, 1, 10080));
  } else {
    const auto& time = std::get<PowerAt>(when).time;
    auto two_digits = [&](size_t from, std::uint64_t below) {
      const auto part = std::string_view(time).substr(from, 2);
      if (part.size() != 2 || part[0] < '0' || part[0] > '9' || part[1] < '0' || part[1] > '9')
        return false;
      return static_cast<std::uint64_t>((part[0] - '0') * 10 + (part[1] - '0')) < below;
    };
    if (time.size() != 5 || time[2] != ':' || !two_digits(0, 24) || !two_digits(3, 60))
      return std::unexpected(std::string("Enter the time as HH:MM."));
    at = time;
  }
  const std::string tool = reboot ? "reboot" : "poweroff";
  std::string script = "trap 'exit 1' HUP INT TERM\nif command -v shutdown >/dev/null 2>&1; then set -- shutdown " +
                       flag + " " + at + "\n";
  if (at == "now") {
    script += "elif command -v " + tool + " >/dev/null 2>&1; then set -- " + tool + "\n";
    script += "else printf '%s\\n' 'This server has neither shutdown nor " + tool + ".' >&2";
  } else {
    script += std::string("else printf '%s\\n' 'This server has no shutdown command to schedule a ") +
              (reboot ? "restart" : "shut-down") + " with.' >&2";
  }
  script += "; quarn_power_release; printf '%s\\n' QUARN_REFUSED; exit 1\nfi";
  std::string run(kPowerRun);
  const auto hold = run.find("@HOLD_MINUTES@");
  run.replace(hold, 14, std::to_string((changes::kPowerSeconds + 59) / 60));
  return script + run;
}

bool power_sent(const ssh::ExecOutput& out, bool now) {
  const std::string_view text = out.stdout_text;
  if (text::has_line(text, "QUARN_REFUSED")) return false;
  if (text::has_line(text, "QUARN_SENT")) return true;
  // Going down now: the server cut the connection once the request was under way.
  return now && (text::has_line(text, "QUARN_STARTED") || out.exit_code == 0 || out.exit_code == 255);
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
