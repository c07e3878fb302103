#pragma once
// The shell texts of the guarded SSH changes: the prelude of qn_ functions every step starts
// with, the rollback timer's scripts, the login rules' write step and the port change's steps.
#include <string>
#include <string_view>

#include "core/modules/firewall/change_marker.hpp"

namespace quarn::quick {

inline constexpr int kRollbackDelaySeconds = firewall::kSshRollbackSeconds;

// The qn_ functions every step of a guarded SSH change starts with.
const std::string& sshd_flow_prelude();
// What the timer runs: the prelude, the restore and its own removal.
std::string rollback_script();
extern const std::string_view kLoginArmScript;
extern const std::string_view kLoginDisarmScript;
// The undo after a refused proof: "RESTORED|1" once the files are back, sshd -T shows the
// settings recorded before the change and sshd is reloaded; else a sentence of the state left.
extern const std::string_view kLoginRestoreScript;
// Takes this computer off fail2ban's sshd ignore list where the change had put it.
extern const std::string_view kFail2banReleaseScript;
extern const std::string_view kLoginWriteScript;
extern const std::string_view kAuthorizedKeysCountCommand;

extern const std::string_view kPortCheckScript;
extern const std::string_view kPortAddScript;
extern const std::string_view kPortFirewallOpenScript;
extern const std::string_view kPortListenScript;
extern const std::string_view kPortRemoveOldScript;
extern const std::string_view kPortFirewallCloseScript;
extern const std::string_view kPortRestoreScript;

}  // namespace quarn::quick
