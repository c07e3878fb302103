#pragma once
// The server's side of a guarded firewall change: the arm script that saves the firewall's files
// and schedules their restore 60 s later, the cancel script, and the watch's poll. The restore
// and the cancel each claim the rollback folder with one mkdir, so exactly one of them goes on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::firewall {

inline constexpr std::string_view rollback_parent = "/var/lib/quarn/fw-rollback";
inline constexpr int rollback_delay_seconds = 60;

// Ten lower-case hex digits of a new random UUID.
std::string new_rollback_id();

// 1 to 32 ASCII letters or digits.
bool valid_rollback_id(std::string_view id);

std::string rollback_dir(std::string_view id);
std::string rollback_unit(std::string_view id);

// Prints "QUARN_ROLLBACK_ARMED" once the copies, undo.sh and the timer (or the waiter) exist.
// Refuses first, with the pending check's marker, while another rollback is pending.
std::string rollback_arm_script(std::string_view id, bool firewalld, bool active_before);

// Script lines that print "QUARN_ROLLBACK_BUSY|<id>|<seconds until it fires>" and exit with 3
// while a rollback of this server is armed and has not run; put in front of every change that
// runs without arming its own, so that no change slips in before a pending restore.
std::string rollback_pending_check();

// The seconds of the pending check's marker in a script's output; none without the marker.
std::optional<std::int64_t> pending_rollback_seconds(std::string_view output);

// The refusal sentence while a rollback is pending, with the local time at which it runs.
std::string rollback_pending_text(std::int64_t seconds_left);

// Prints "QUARN_ROLLBACK_CANCELLED" when it stopped the timer before the restore began, else
// waits for the restore (at most 45 s) and prints "QUARN_ROLLBACK_FIRED"; removes the folder.
std::string rollback_cancel_script(std::string_view id);

// Prints "QUARN_ROLLBACK_FIRED" and removes the folder once the restore has finished, else
// "QUARN_ROLLBACK_PENDING".
std::string rollback_poll_script(std::string_view id);

}  // namespace quarn::firewall
