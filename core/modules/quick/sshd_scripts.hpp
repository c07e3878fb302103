#pragma once
// The shell texts of the guarded SSH changes: the prelude of qn_ functions every step starts
// with, the rollback timer's scripts, the login rules' write step and the port change's steps.
#include <string>
#include <string_view>

#include "core/modules/changes/change_marker.hpp"

namespace quarn::quick {

inline constexpr int kRollbackDelaySeconds = changes::kSshRollbackSeconds;

// The qn_ functions every step of a guarded SSH change starts with.
const std::string& sshd_flow_prelude();
// What the timer runs: the prelude, the restore and its own removal, which also releases the
// server's marker of the change (its name as the marker carries it).
std::string rollback_script(std::string_view change = changes::kSshLoginChange);
extern const std::string_view kLoginArmScript;
// Run with the flow's NONCE after an arm that did not answer: "UNCHANGED|1" once nothing of it is
// left (or it was not this flow's).
extern const std::string_view kLoginArmCleanupScript;
// Cancels the rollback once the change is proved ("DISARMED|1"); "ROLLEDBACK|1" when it had
// already put the previous configuration back. The port change runs it too, before it closes
// the old port.
extern const std::string_view kLoginDisarmScript;
// The undo after a refused proof: "RESTORED|1" once the files are back, sshd -T shows the
// settings recorded before the change and sshd is reloaded; else a sentence of the state left.
extern const std::string_view kLoginRestoreScript;
// Takes this computer off fail2ban's sshd ignore list where the change had put it.
extern const std::string_view kFail2banReleaseScript;
extern const std::string_view kLoginWriteScript;
extern const std::string_view kAuthorizedKeysCountCommand;
// "NOLOGIN|<file>" while a scheduled shut-down refuses new logins but root's.
extern const std::string_view kNologinCommand;

extern const std::string_view kPortCheckScript;
// With DELAY and the rollback script on stdin: arms the rollback before it writes the new port.
extern const std::string_view kPortAddScript;
extern const std::string_view kPortAddStoppedScript;
extern const std::string_view kPortFirewallOpenScript;
extern const std::string_view kPortListenScript;
extern const std::string_view kPortRemoveOldScript;
extern const std::string_view kPortFirewallCloseScript;
extern const std::string_view kPortRestoreScript;

}  // namespace quarn::quick
