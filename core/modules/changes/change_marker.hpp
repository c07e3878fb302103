#pragma once
// One change that can cut SSH at a time on each server (a firewall change, an SSH login or port
// change, a fail2ban install or jail save, a restart or shut-down): held in this process, and on
// the server by a marker that the first step of every other such change reads, so that another
// window, another data folder or a restarted application is turned away too. The marker lives in
// /run, so a restart of the server drops it; it names the change and when its hold ends, so a
// marker left by a desktop that went away stops counting then. A rollback still pending (of a
// firewall change or of an SSH change) refuses the same changes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::changes {

inline constexpr std::string_view change_marker_path = "/run/quarn-change";

// One change's hold on the server's marker: a random token (so that only its owner removes it),
// the change's name as the refusal gives it ("The SSH port change"), and how long it may hold
// the marker at most.
struct ChangeClaim {
  std::string token;
  std::string what;
  int seconds = 0;
};

ChangeClaim new_change_claim(std::string_view what, int seconds);

// The changes that can cut SSH, as a refusal names them, and how long each may hold a server at
// most (every step at its limit): the process's hold and the server's marker take the same. A
// firewall change's limit is `firewall::firewall_hold_seconds`.
inline constexpr std::string_view kFirewallChange = "A firewall change";
inline constexpr std::string_view kSshLoginChange = "The SSH login change";
inline constexpr std::string_view kSshPortChange = "The SSH port change";
inline constexpr int kSshChangeSeconds = 600;
inline constexpr std::string_view kFail2banInstall = "A fail2ban install";
inline constexpr int kFail2banInstallSeconds = 1200;  // a package install through a slow mirror
inline constexpr std::string_view kFail2banJailSave = "A fail2ban jail save";
inline constexpr int kFail2banJailSaveSeconds = 60;
inline constexpr std::string_view kRestart = "A restart";
inline constexpr std::string_view kShutDown = "A shut-down";
inline constexpr int kPowerSeconds = 180;  // until the server has gone down

// How long an SSH change's rollback waits before it restores the previous sshd configuration.
inline constexpr int kSshRollbackSeconds = 120;

// A shell function `qc_up`: the seconds since the boot, which no step of the wall clock moves.
// Holds, rollback windows and markers count on it.
extern const std::string_view kBootClock;

// A shell function `qc_live PID [START]`: whether the process lives (not ended, and not an ended
// one its parent has not reaped yet) and, with START, started at that many clock ticks after the
// boot (field 22 of /proc/PID/stat), so that another process that took its id after a restart does
// not count. The rollbacks' waiters are read through it.
extern const std::string_view kLiveProcess;

// A shell function `qc_ssh_rollback_left`: while an SSH change's rollback is pending (its timer or
// its waiter lives), the seconds until it restores the previous sshd configuration (0 or less
// while it runs, never more than kSshRollbackSeconds; -1 for a restore that could not finish and
// waits for the next boot); fails when none is. Needs `qc_up` and `qc_live`. The SSH flows and every change's
// marker check read it.
extern const std::string_view kSshRollbackLeft;

// Script lines that print "QUARN_ROLLBACK_BUSY|..." and exit with 3 while a firewall rollback is
// pending, "QUARN_SSH_ROLLBACK_BUSY|<seconds left>" and exit with 4 while an SSH change's rollback
// is, and "QUARN_CHANGE_BUSY|<seconds left>|<what>" and exit with 4 while another change holds the
// marker. With a claim, they then take the marker for it; without, they only check. A claim other
// than a restart's or a shut-down's is also refused with "QUARN_NOLOGIN|<file>" while a scheduled
// shut-down refuses new logins.
std::string change_claim_lines(const ChangeClaim* claim);

// A line that removes the marker when the claim holds it (nothing otherwise).
std::string change_release_line(std::string_view token);

// A line that removes the marker when a change of this name holds it, for a restore that runs on
// the server without its token (one change holds the marker at a time).
std::string change_release_of(std::string_view what);

// The claim, the script, and the release when the script ends (whatever its status).
std::string claimed_script(const ChangeClaim& claim, std::string_view script);

struct ChangeBusy {
  enum class Kind { change, firewall_rollback, ssh_rollback, nologin };
  std::int64_t seconds = 0;
  std::string what;          // for `nologin`, the file that refuses logins
  Kind kind = Kind::change;  // a pending rollback is told in a sentence of its own
};

// What refused a change, from its script's output; none when nothing did.
std::optional<ChangeBusy> change_busy(std::string_view output);

// The refusal sentence: what runs and the local time until which. A pending firewall rollback
// refuses a firewall change as "no other firewall change", the others as "no change that can cut
// SSH".
std::string change_busy_text(const ChangeBusy& busy, bool firewall_change = false);

// The changes this process runs, by server id. Never waited for: a second change is refused
// while one runs, not queued.
class ServerChangeLocks;

class ServerChangeHold {
 public:
  ServerChangeHold() = default;
  ServerChangeHold(ServerChangeLocks* locks, std::string server_id)
      : locks_(locks), server_id_(std::move(server_id)) {}
  ServerChangeHold(ServerChangeHold&& other) noexcept
      : locks_(std::exchange(other.locks_, nullptr)), server_id_(std::move(other.server_id_)) {}
  ServerChangeHold& operator=(ServerChangeHold&& other) noexcept;
  ServerChangeHold(const ServerChangeHold&) = delete;
  ServerChangeHold& operator=(const ServerChangeHold&) = delete;
  ~ServerChangeHold();

 private:
  ServerChangeLocks* locks_ = nullptr;
  std::string server_id_;
};

class ServerChangeLocks {
 public:
  // The hold, or the refusal sentence naming the change that runs.
  std::expected<ServerChangeHold, std::string> take(const std::string& server_id,
                                                    std::string_view what,
                                                    std::chrono::seconds limit);

 private:
  friend class ServerChangeHold;
  void release(const std::string& server_id);

  struct Entry {
    std::string what;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> running_;
};

}  // namespace quarn::changes
