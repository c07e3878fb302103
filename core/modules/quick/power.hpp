#pragma once
// Restart and shut-down now, in minutes or at a time of the server's clock, cancelling a scheduled
// one, and the wait for a restarted server to come back with a new boot.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::quick {

enum class PowerMode { reboot, poweroff };

struct PowerNow {};
struct PowerInMinutes {
  std::uint32_t minutes = 0;
};
struct PowerAt {
  std::string time;
};
using PowerWhen = std::variant<PowerNow, PowerInMinutes, PowerAt>;

// The script that makes the request and answers once the server took or refused it; it calls
// the shell function `quarn_power_release` on a refusal. "Enter the time as HH:MM." for a time
// that is not HH:MM of a day.
std::expected<std::string, std::string> power_command(PowerMode mode, const PowerWhen& when);

// Whether the server took the request: never after the tool refused it (its words are on standard
// error); a request to go down now also counts once it was under way when the connection dropped
// (exit status 255, or none), or with exit status 0.
bool power_sent(const ssh::ExecOutput& out, bool now);

inline constexpr std::string_view kCancelShutdownCommand = "shutdown -c 2>&1";

// Prints the kernel's boot time, the uptime, and the age of process 1 in seconds (in a container
// the first two are the host's; process 1 starts with the container).
extern const std::string_view kBootProbeCommand;

struct BootProbe {
  std::optional<std::int64_t> boot;
  // The shorter of the uptime and the age of process 1.
  std::optional<double> uptime;
};

BootProbe read_boot_probe(const ssh::ExecOutput& out);

// Whether a try saw the server back: any boot time when the earlier one is unknown (0); else a
// boot time more than 5 s after it, or a system that started after the wait began.
bool came_back(const BootProbe& probe, std::int64_t previous_boot, double seconds_waited);

struct RebootWaitSteps {
  std::function<runtime::Task<ssh::ExecOutput>()> login;
  std::function<runtime::Task<void>(std::chrono::seconds)> sleep;
  // Seconds since the wait began (the reboot had been sent just before).
  std::function<double()> waited;
};

inline constexpr int kRebootTries = 60;

// The tries after the first pause: each one login, then 5 s until the next.
runtime::Task<bool> wait_for_new_boot(RebootWaitSteps steps, std::int64_t previous_boot);

}  // namespace quarn::quick
