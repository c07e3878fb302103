#pragma once
// The server's side of a guarded firewall change: the arm script that saves the firewall's files
// and schedules their restore 60 s later, the cancel script, and the watch's poll. The restore
// and the cancel each claim the rollback folder with one rename, so exactly one of them goes on,
// even on a full disk.
// A restart of the server does not lose the restore: the arm installs a boot hook (a systemd unit,
// else an OpenRC service) that, before sshd, restores every folder whose time has passed and arms
// the others again; the clean-up of the last folder removes it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::changes {
struct ChangeClaim;
}

namespace quarn::firewall {

inline constexpr std::string_view rollback_parent = "/var/lib/quarn/fw-rollback";
inline constexpr int rollback_delay_seconds = 60;

// Ten lower-case hex digits of a new random UUID.
std::string new_rollback_id();

// 1 to 32 ASCII letters or digits.
bool valid_rollback_id(std::string_view id);

std::string rollback_dir(std::string_view id);
std::string rollback_unit(std::string_view id);

// Prints "QUARN_ROLLBACK_ARMED" once the copies, undo.sh, the boot hook and the timer (or the
// waiter) exist. Refuses first, with the pending check's marker, while another rollback is
// pending; with a claim, also while another change holds the server's marker, and then takes it
// (the restore releases it when it has run).
std::string rollback_arm_script(std::string_view id, bool firewalld, bool active_before,
                                const changes::ChangeClaim* claim = nullptr);

// Script lines that print "QUARN_ROLLBACK_BUSY|<id>|<seconds until it fires>" and exit with 3
// while a rollback of this server is armed and has not run (0 while it runs, -1 for one that began
// and could not finish, which waits for the next boot); put in front of every change that
// runs without arming its own, so that no change slips in before a pending restore.
std::string rollback_pending_check();

// The seconds of the pending check's marker in a script's output; none without the marker.
std::optional<std::int64_t> pending_rollback_seconds(std::string_view output);

// The local time of day ("HH:MM:SS") the given seconds from now, with the date in front
// ("YYYY-MM-DD HH:MM:SS") when that is more than a day away.
std::string local_clock_in(std::int64_t seconds);

// The refusal sentence while a rollback is pending, with the local time at which it runs; it
// names what is refused: another firewall change, or (for the others) any change that can cut SSH.
std::string rollback_pending_text(std::int64_t seconds_left, bool firewall_change);

// Prints "QUARN_ROLLBACK_CANCELLED" when it stopped the timer before the restore began, else
// waits for the restore (at most 45 s) and prints "QUARN_ROLLBACK_FIRED" (or
// "QUARN_ROLLBACK_UNFINISHED" and exits with 1, leaving it for the next boot, when it could not
// finish); removes the folder, and
// the boot hook with the last one. When its claim fails for another reason it cannot tell which
// came first: it prints "QUARN_ROLLBACK_UNKNOWN|<the error>", exits with 1 and leaves the
// rollback armed.
std::string rollback_cancel_script(std::string_view id);

// Prints "QUARN_ROLLBACK_FIRED" once the restore has finished, "QUARN_ROLLBACK_PENDING" while its
// timer or waiter is still there, "QUARN_ROLLBACK_UNFINISHED" when the restore began and could not
// put the files back (it tries again at the next boot), "QUARN_ROLLBACK_NEVER" when nothing is left
// to run it, and "QUARN_ROLLBACK_GONE" without the folder. Removes a folder that fired or never
// will, with the copies its arm made.
std::string rollback_poll_script(std::string_view id);

enum class RollbackState { fired, pending, unfinished, never, gone, unknown };

// The poll's answer; unknown without one of its markers (the poll did not run).
RollbackState rollback_state(std::string_view output);

}  // namespace quarn::firewall
