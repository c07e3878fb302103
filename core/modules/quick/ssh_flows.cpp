/*
 * Runs the two guarded SSH changes, login rules and port, as coroutines that send shell scripts to
 * the server through the callbacks in FlowEnv. The scripts answer with marker lines, and the flows
 * decide from those lines and the exit code whether to go on, undo or stop. Both flows schedule a
 * rollback on the server before sshd is reloaded, prove the change with a new login from this
 * computer, and cancel the rollback only after that proof. The port flow keeps sshd on both ports
 * until the new one is proved, and closes the old firewall rule last. Progress goes through
 * FlowSteps, whose indexes must match the title lists built here.
 */
#include "core/modules/quick/ssh_flows.hpp"

#include <uuid/uuid.h>

#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/lines.hpp"

namespace quarn::quick {


namespace {

// The step scripts print the tools' own words (sshd -t quotes the configuration's lines) beside
// their markers, so a marker counts only as a line of its own.
bool ok_with(const ssh::ExecOutput& out, std::string_view marker) {
  // Both halves are needed: a script may print its marker and still fail later, or exit with 0
  // without having reached the marker. The match is by prefix, so "ARMED|" accepts whatever
  // follows the bar.
  return out.exit_code == 0 && text::has_line_starting(out.stdout_text, marker);
}

// Unlike ok_with this ignores the exit code and wants the whole line, because scripts that failed
// still report the state they left, such as UNDONE|1.
bool says(const ssh::ExecOutput& out, std::string_view marker) {
  return text::has_line(out.stdout_text, marker);
}

std::string failure(const ssh::ExecOutput& out) { return ssh::exec_output_error_text(out); }

// What an undo said of the state it left: its sentences without the marker lines, else the
// failure text.
std::string undo_text(const ssh::ExecOutput& out) {
  std::string text;
  for (auto line : text::split_lines(out.stdout_text)) {
    // A marker line is capitals or digits up to the first bar. "F2B|added" gives the kind "F2B"
    // and is skipped; a line without a bar gives a kind as long as the line itself and is kept, as
    // is one with lower-case letters before the bar.
    const auto kind = line.substr(0, line.find('|'));
    if (kind.size() < line.size() && !kind.empty() &&
        kind.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string_view::npos)
      continue;
    // Lines are joined with single spaces, since the result goes into a one-paragraph step detail
    // or summary.
    if (auto t = trim(line); !t.empty()) text += (text.empty() ? "" : " ") + std::string(t);
  }
  return text.empty() ? failure(out) : text;
}

// A text that ends a sentence inside a summary.
std::string sentence(std::string text) {
  // Callers append another sentence straight after this text, so it needs an end mark; an empty
  // text stays empty instead of turning into a lone full stop.
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

// The step text of a script that may also print marker lines.
std::string step_text(const ssh::ExecOutput& out) {
  // Anything on stderr takes precedence; otherwise the script's sentences on stdout are used with
  // the marker lines left out.
  if (!trim(out.stderr_text).empty()) return failure(out);
  return undo_text(out);
}

// Starts with a space because it is appended directly to a finished sentence.
constexpr std::string_view kBackupHint =
    " Keep this session open and check /etc/ssh/sshd_config and /etc/ssh/sshd_config.d by hand; "
    "the backup is at /etc/ssh/quarn-sshd-backup.tar.";

// fail2ban runs with an sshd jail that could not be told to ignore this computer.
bool fail2ban_unprotected(const ssh::ExecOutput& out) {
  const auto f2b = marker_fields(out.stdout_text, "F2B");
  return f2b && (*f2b)[0] == "unprotected";
}

// The text carries its own leading space and is empty when there is nothing to tell, so callers
// can append it without a check.
std::string fail2ban_note(bool unprotected) {
  return unprotected
             ? " fail2ban runs on this server and could not be told to ignore this computer, so the "
               "refused logins may have got this computer's address banned."
             : "";
}

// "; CLIENT='address'" with the address the server sees this login come from, for fail2ban's
// ignore list; empty where it cannot be read. Kept alive by the caller: env.
runtime::Task<std::string> client_var(FlowEnv& env) {
  // Asked through the plain runner, which uses the flow's own session. The answer goes into a
  // shell line, so it is used only if it passes as an address, and it is quoted even then. The
  // leading "; " lets the result follow other assignments directly.
  auto asking = env.run_plain(std::string(kClientAddressCommand));
  const auto out = co_await std::move(asking);
  const auto address = trim(out.stdout_text);
  co_return "; CLIENT=" +
      ssh::shell_single_quote(out.exit_code == 0 && is_valid_ban_address(address) ? address : "");
}

// A scheduled shut-down refuses every new login but root's (pam_nologin) until it happens: a proof
// that failed under it says so. Kept alive by the caller: env.
runtime::Task<std::string> nologin_note(FlowEnv& env) {
  // No NOLOGIN line means no note. The file named in the marker is put into the sentence, so the
  // reader knows what is blocking the logins.
  auto looking = env.run_plain(std::string(kNologinCommand));
  const auto out = co_await std::move(looking);
  const auto file = marker_fields(out.stdout_text, "NOLOGIN");
  if (!file) co_return std::string();
  co_return ssh::fill(
      " A shut-down or restart is scheduled on this server: until it happens, {} makes it refuse "
      "every new login but root's.",
      (*file)[0]);
}

// For display only: ports 22 and 2222 give "22, 2222". The firewall script gets its list separated
// by blanks instead.
std::string joined(const std::vector<std::uint16_t>& ports) {
  std::string out;
  for (auto p : ports) out += (out.empty() ? "" : ", ") + std::to_string(p);
  return out;
}

}  // namespace

// Emits the whole list once with every step pending, so a listener has all titles before the first
// step starts. An empty emit callback is allowed.
FlowSteps::FlowSteps(const std::vector<std::string>& titles, Emit emit) : emit_(std::move(emit)) {
  for (const auto& title : titles) steps_.push_back({title, "pending", ""});
  if (emit_) emit_(steps_);
}

// Also clears the detail left by an earlier state.
void FlowSteps::running(size_t index) { set(index, "running", ""); }

// Listeners get the full list on every change, not a difference. An index beyond the titles throws
// from at(), so a flow and its title list must be changed together.
void FlowSteps::set(size_t index, std::string state, std::string detail) {
  steps_.at(index).state = std::move(state);
  steps_.at(index).detail = std::move(detail);
  if (emit_) emit_(steps_);
}

// The nonce is a random UUID; its text form has 36 characters, and the 37th byte holds the
// terminating zero that uuid_unparse_lower writes.
std::string new_nonce() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// The first line of the wanted kind wins and later ones are ignored. The kind itself is dropped,
// so for "F2B|added" index 0 of the result is "added".
std::optional<std::vector<std::string>> marker_fields(std::string_view text, std::string_view kind) {
  for (auto& fields : quick_marker_lines(text))
    if (fields[0] == kind) return std::vector<std::string>(fields.begin() + 1, fields.end());
  return std::nullopt;
}

// Kept alive by the caller: env.
runtime::Task<std::expected<std::optional<ssh::HostKey>, std::string>> flow_verify_login(
    FlowEnv& env, std::string host, std::uint16_t port, std::optional<std::string> nonce,
    bool key_only) {
  // The commands are joined with semicolons so that QUARN_OK is printed even if the file cannot be
  // read: a login that works without the nonce can then be told from a login that failed. The bare
  // echo ends the file's last line, which keeps QUARN_OK on a line of its own.
  const std::string command =
      nonce ? "cat /run/quarn-ssh-verify 2>/dev/null; echo; echo QUARN_OK" : "echo QUARN_OK";
  // Only the last attempt's error is reported.
  std::string last;
  // Up to three logins with two seconds before the second and third, so a server that is just
  // reloading sshd is not taken for a refusal.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      auto pausing = env.sleep(std::chrono::seconds(2));
      co_await std::move(pausing);
    }
    // The target comes from the callback and the port; host is used only in the error text below.
    auto logging_in = env.login(port, key_only, command);
    const auto login = co_await std::move(logging_in);
    // The printed word decides, not the exit code. With a nonce expected and not found, the
    // function ends without another attempt: the login itself worked, so this is no passing
    // connection failure.
    if (login.out.stdout_text.find("QUARN_OK") != std::string::npos) {
      if (nonce && login.out.stdout_text.find(*nonce) == std::string::npos)
        co_return std::unexpected(ssh::fill(
            "Something answered on {}:{} and accepted the login, but it is not this server "
            "(another machine or a port forward to a different host).",
            host, port));
      // The key the server showed on this login goes back to the caller; the port change later
      // trusts it for the new port.
      co_return login.key;
    }
    last = failure(login.out);
  }
  co_return std::unexpected(last);
}

// Five titles for indexes 0 to 4 in ssh_login_flow. The first depends on password_login because a
// key-only test login is made only when passwords are about to be turned off.
std::vector<std::string> ssh_login_titles(const store::Server& server, bool password_login) {
  return {password_login ? std::string("Check the current login")
                         : ssh::fill("Check that {} can log in with an SSH key", server.username),
          ssh::fill("Back up the configuration and schedule an automatic rollback in {} s",
               kRollbackDelaySeconds),
          "Write /etc/ssh/sshd_config.d/00-quarn.conf, validate with sshd -t, reload sshd",
          "Log in with a new connection from this computer",
          "Keep the change and cancel the automatic rollback"};
}

// Nine titles for indexes 0 to 8. ssh_port_flow completes 0 to 7 and only starts 8, which
// change_ssh_port finishes once it has tried to save the port.
std::vector<std::string> ssh_port_titles(std::uint16_t port) {
  return {ssh::fill("Check that port {} is free", port),
          ssh::fill("Back up the sshd configuration, add port {} next to the current port, validate "
               "with sshd -t",
               port),
          ssh::fill("Open port {} in the firewall", port),
          "Reload sshd",
          ssh::fill("Log in on port {} with a new connection from this computer", port),
          "Remove the old port from the configuration and reload",
          ssh::fill("Log in on port {} again", port),
          "Close the old port in the firewall",
          ssh::fill("Save port {} in this server's connection settings", port)};
}

namespace {

// Returns true when the flow has to stop, with step 0 already marked as failed.
bool privilege_refused(FlowSteps& steps, const store::Server& server, ssh::SudoMode mode) {
  if (mode != ssh::SudoMode::unavailable) return false;
  steps.set(0, "failed", needs_root_text(server.auth_method));
  return true;
}

// Refuses settings that would lock out the very connection Quarn uses, judged from the saved
// server alone and before anything is sent. nullopt means the change may go ahead.
std::optional<std::string> login_refusal(const store::Server& server, bool password_login,
                                         const std::string& root) {
  // A closed list of accepted values, since the text is handed on to the write script as ROOT.
  if (root != "yes" && root != "prohibit-password" && root != "no" && root != "forced-commands-only")
    return "Unknown root login setting.";
  const bool password = server.auth_method == store::AuthMethod::Password;
  if (!password_login && password)
    return "Quarn logs in to this server with a password. Switch the saved connection to an SSH "
           "key first (edit the server), then turn password login off.";
  if (server.username == "root" && root == "no")
    return "You are logged in as root. Create another user with sudo and connect as that user "
           "before blocking root login.";
  // A password connection gets here only if password login stays on, because the check above has
  // refused the other case. Root would still be shut out, as prohibit-password lets root in by key
  // but not by password.
  if (server.username == "root" && root == "prohibit-password" && password)
    return "You are logged in as root with a password. Switch the saved connection to an SSH key "
           "first.";
  return std::nullopt;
}

}  // namespace

// Kept alive by the caller: steps.
runtime::Task<FlowResult> ssh_login_flow(FlowEnv env, FlowSteps& steps, store::Server server,
                                         ssh::SudoMode mode, bool password_login,
                                         std::string root_login) {
  if (privilege_refused(steps, server, mode)) co_return FlowResult{false, std::string(kStep1Unchanged), {}};
  steps.running(0);
  if (auto refusal = login_refusal(server, password_login, root_login)) {
    steps.set(0, "failed", *refusal);
    co_return FlowResult{false, std::string(kStep1Unchanged), {}};
  }
  // With passwords staying on, the session already open is proof enough, so no test login is made.
  if (password_login) {
    steps.set(0, "done",
              ssh::fill("Logged in as {} with {}", server.username,
                   server.auth_method == store::AuthMethod::Password ? "a password" : "an SSH key"));
  } else {
    auto counting = env.run_plain(std::string(kAuthorizedKeysCountCommand));
    const auto count_out = co_await std::move(counting);
    // Key-only, so that a password cannot make the test pass and hide a missing key. No nonce is
    // expected, because it is first sent to the server in step 2.
    auto verifying = flow_verify_login(env, server.host, server.port, std::nullopt, true);
    const auto verified = co_await std::move(verifying);
    if (!verified) {
      steps.set(0, "failed", "A key-only test login failed: " + verified.error());
      co_return FlowResult{false, std::string(kStep1Unchanged), {}};
    }
    // The count only improves the wording: 1 gives "1 key", 3 gives "3 keys", and zero or an
    // unreadable answer drops the number. The test login has already settled the step.
    const auto count = read_unsigned(count_out.stdout_text, UINT64_MAX);
    steps.set(0, "done",
              count && *count > 0
                  ? ssh::fill("A key-only test login works ({} key{} in authorized_keys)", *count,
                         *count == 1 ? "" : "s")
                  : std::string("A key-only test login works"));
  }

  steps.running(1);
  const auto nonce = env.nonce();
  auto asking = client_var(env);
  const auto client = co_await std::move(asking);
  // The rollback is scheduled before the configuration is touched, so a connection lost at any
  // later point still ends with the old rules. The rollback script travels as standard input, next
  // to the arm script that is run as the command.
  auto arming = env.run_step(ssh::fill("DELAY={}; NONCE={}{}", kRollbackDelaySeconds, nonce, client),
                             std::string(kLoginArmScript),
                             rollback_script(changes::kSshLoginChange));
  const auto armed = co_await std::move(arming);
  if (!ok_with(armed, "ARMED|")) {
    steps.set(1, "failed", step_text(armed));
    // Either answer means the script ended by itself before leaving anything behind. Any other
    // outcome goes on to the clean-up below.
    if (says(armed, "UNCHANGED|1") || armed.exit_code == 1)
      co_return FlowResult{false, "Step 2 failed. Nothing was changed.", {}};
    // Stopped part-way (its time limit, a lost connection): what it left goes, so that no
    // rollback of it restores later over another change.
    auto cleaning = env.run_step("NONCE=" + nonce, std::string(kLoginArmCleanupScript), std::nullopt);
    const auto cleaned = co_await std::move(cleaning);
    if (ok_with(cleaned, "UNCHANGED|1"))
      co_return FlowResult{false, "Step 2 failed. Nothing was changed.", {}};
    co_return FlowResult{
        false,
        ssh::fill("Step 2 failed. The configuration was not changed, but what the step left on the "
                  "server could not be removed ({}): a rollback it scheduled puts the same "
                  "configuration back within {} s.",
                  failure(cleaned), kRollbackDelaySeconds),
        {}};
  }
  // Kept for step 4, the first point where a refused login could have led to a ban.
  const auto banned_note_of_arm = fail2ban_note(fail2ban_unprotected(armed));
  steps.set(1, "done", "If the test login fails the server restores itself");

  steps.running(2);
  const std::string pw = password_login ? "yes" : "no";
  // The root setting is quoted for the shell although login_refusal has already limited it to four
  // words.
  auto writing = env.run_step(ssh::fill("PW={}; ROOT={}", pw, ssh::shell_single_quote(root_login)),
                              std::string(kLoginWriteScript), std::nullopt);
  const auto written = co_await std::move(writing);
  if (!ok_with(written, "APPLIED|")) {
    steps.set(2, "failed", step_text(written));
    auto disarming = env.run_step("", std::string(kLoginDisarmScript), std::nullopt);
    co_await std::move(disarming);
    // The summary claims the old configuration is back only if the script itself said so; without
    // UNDONE|1 the reader is sent to the backup instead.
    co_return FlowResult{
        false,
        says(written, "UNDONE|1")
            ? std::string("Step 3 failed. The previous configuration is in place.")
            : "Step 3 failed, and the previous configuration could not be confirmed back in place." +
                  std::string(kBackupHint),
        {}};
  }
  steps.set(2, "done", ssh::fill("Password login {}, root login {}", password_login ? "on" : "off", root_login));

  steps.running(3);
  // Same port and the saved login method, this time with the nonce, so the answer must come from
  // the server that was just changed.
  auto verifying = flow_verify_login(env, server.host, server.port, nonce, false);
  const auto verified = co_await std::move(verifying);
  if (!verified) {
    steps.set(3, "failed", verified.error());
    // Runs over the flow's session rather than a new login, so rules that refuse new logins do not
    // stop the undo while that session is open.
    auto restoring = env.run_step("", std::string(kLoginRestoreScript), std::nullopt);
    const auto restored = co_await std::move(restoring);
    auto noting = nologin_note(env);
    const auto banned_note = banned_note_of_arm + co_await std::move(noting);
    // A negative code means the undo gave no status at all. The rollback from step 2 is then what
    // the message relies on.
    if (restored.exit_code < 0)
      co_return FlowResult{
          false,
          ssh::fill("Step 4 failed: a new login was refused. Restoring through this session failed "
                    "({}); the server will restore itself within {} seconds.{}",
                    failure(restored), kRollbackDelaySeconds, banned_note),
          {}};
    // The undo ran but did not confirm its result, so its own words are passed on, closed as a
    // sentence before the backup hint follows.
    if (!ok_with(restored, "RESTORED|1"))
      co_return FlowResult{false,
                           "Step 4 failed: a new login was refused, and the undo did not finish: " +
                               sentence(undo_text(restored)) + std::string(kBackupHint) + banned_note,
                           {}};
    // The previous rules are back as sshd reads them; a new login tells whether they work.
    auto proving = flow_verify_login(env, server.host, server.port, std::nullopt, false);
    const auto proved = co_await std::move(proving);
    // The ignore entry is taken out only if the arm step added it, and only after the proving
    // login, which it still has to cover. An entry that was there before is left alone.
    if (says(armed, "F2B|added")) {
      auto releasing = env.run_step("", std::string(kFail2banReleaseScript), std::nullopt);
      co_await std::move(releasing);
    }
    // The settings are restored yet logins still fail, so the summary must not call the undo a
    // success.
    if (!proved)
      co_return FlowResult{
          false,
          ssh::fill("Step 4 failed: a new login was refused. The previous configuration is back "
                    "(sshd -T shows the settings from before), but a new login still fails ({}). "
                    "Keep this session open and check sshd on the server.{}",
                    proved.error(), banned_note),
          {}};
    co_return FlowResult{false,
                         "Step 4 failed: a new login was refused, so the change was undone. The "
                         "previous configuration is active again." +
                             banned_note,
                         {}};
  }
  steps.set(3, "done", "A new login works with the new rules");

  // Cancelled only now that a new login has worked; any earlier, and bad rules would have no
  // automatic way back.
  steps.running(4);
  auto disarming = env.run_step("", std::string(kLoginDisarmScript), std::nullopt);
  const auto disarmed = co_await std::move(disarming);
  if (disarmed.exit_code != 0) {
    // A run that gave no status (its time limit, a lost connection) may have disarmed already.
    steps.set(4, "failed",
              says(disarmed, "ROLLEDBACK|1")
                  ? std::string("The automatic rollback ran before it could be cancelled, so the "
                                "previous configuration is back; apply the change again.")
              : disarmed.exit_code < 0
                  ? ssh::fill("Could not tell whether the automatic rollback was cancelled ({}). If "
                              "it was not, the server puts the previous configuration back within "
                              "{} s: check the login rules once the server answers, and apply the "
                              "change again if they are the old ones.",
                              failure(disarmed), kRollbackDelaySeconds)
                  : ssh::fill("Could not cancel the rollback timer: {}. The change will be undone "
                              "automatically; apply it again.",
                              step_text(disarmed)));
    // Reported as failed even if the new rules work at this moment, because a rollback that may
    // still be pending can take them away.
    co_return FlowResult{false, "Step 5 failed.", {}};
  }
  steps.set(4, "done", "");
  co_return FlowResult{true, "The new login rules are active.", {}};
}

namespace {

// The old configuration back, proved by a new login on the old port, then the new port's rule
// closed (which also ends fail2ban's ignore). Kept alive by the caller: env, vars, server.
runtime::Task<std::string> port_undo(FlowEnv& env, const std::string& vars,
                                     const store::Server& server, std::uint16_t port) {
  auto restoring = env.run_step(vars, std::string(kPortRestoreScript), std::nullopt);
  const auto restored = co_await std::move(restoring);
  std::string text;
  if (ok_with(restored, "RESTORED|1")) {
    // server.port is still the saved old port, since the new one is saved only after the whole
    // flow succeeds.
    auto proving = flow_verify_login(env, server.host, server.port, std::nullopt, false);
    const auto proved = co_await std::move(proving);
    text = proved ? std::string("The previous sshd configuration was restored; the server still "
                                "listens on its old port.")
                  : ssh::fill("The previous sshd configuration was restored (sshd -T shows the "
                              "settings from before), but a new login on port {} fails ({}). Keep "
                              "this session open and check sshd on the server.",
                              server.port, proved.error());
  } else {
    // The parentheses make the backup hint follow both wordings, not just the second one.
    text = (restored.exit_code < 0
                ? ssh::fill("The undo could not be run through this session ({}).", failure(restored))
                : "The undo did not finish: " + sentence(undo_text(restored))) +
           std::string(kBackupHint);
  }
  // OLDS lists the ports whose rules the script closes. Here that is the new port, which is being
  // given up; step 8 passes the real old ones. The result is not awaited for its text, as the
  // returned sentences speak only of sshd.
  auto closing = env.run_step("OLDS=" + ssh::shell_single_quote(std::to_string(port)),
                              std::string(kPortFirewallCloseScript), std::nullopt);
  co_await std::move(closing);
  co_return text;
}

}  // namespace

// Kept alive by the caller: steps.
runtime::Task<PortFlowOutcome> ssh_port_flow(FlowEnv env, FlowSteps& steps, store::Server server,
                                             ssh::SudoMode mode, std::uint16_t port) {
  // For endings that need no port_undo. The outcome carries no host key, and with ok false the
  // caller neither trusts a key nor saves a port.
  auto failed = [](std::string summary) { return PortFlowOutcome{FlowResult{false, std::move(summary), {}}, {}}; };
  if (privilege_refused(steps, server, mode)) co_return failed(std::string(kStep1Unchanged));
  const auto nonce = env.nonce();
  // For port 2222 this begins "NEW=2222; NONCE=". It is passed again with each script that needs
  // it, because the variables are put in front of the script text on every run.
  const auto vars = ssh::fill("NEW={}; NONCE={}", port, nonce);

  steps.running(0);
  auto checking = env.run_step(vars, std::string(kPortCheckScript), std::nullopt);
  const auto checked = co_await std::move(checking);
  const auto cur = marker_fields(checked.stdout_text, "CUR");
  // Looked at before the exit code, so that a pending rollback is explained with its remaining
  // time instead of a general script failure.
  if (auto left = firewall::pending_rollback_seconds(checked.stdout_text)) {
    steps.set(0, "failed", firewall::rollback_pending_text(*left, false));
    co_return failed(std::string(kStep1Unchanged));
  }
  if (checked.exit_code != 0 || !cur) {
    steps.set(0, "failed", failure(checked));
    co_return failed(std::string(kStep1Unchanged));
  }
  // A CUR field of "22 2222" becomes the ports 22 and 2222. The limit of 65535 keeps the cast to
  // 16 bits lossless, and words that do not read as such a number are left out. Step 8 closes the
  // firewall rules for exactly this list.
  std::vector<std::uint16_t> current;
  for (const auto& word : split_blanks((*cur)[0]))
    if (auto p = read_unsigned(word, 65535)) current.push_back(static_cast<std::uint16_t>(*p));
  steps.set(0, "done", "sshd currently listens on " + joined(current));

  steps.running(1);
  auto asking = client_var(env);
  const auto client = co_await std::move(asking);
  // The server puts the old configuration back by itself when the change is neither proved nor
  // undone within the window: the desktop killed, the connection gone, the server restarted.
  auto adding = env.run_step(ssh::fill("{}; DELAY={}{}", vars, kRollbackDelaySeconds, client),
                             std::string(kPortAddScript), rollback_script(changes::kSshPortChange));
  const auto added = co_await std::move(adding);
  if (added.exit_code != 0) {
    steps.set(1, "failed", step_text(added));
    // The script reports for itself whether it undid its edit or never made one. Only a run
    // without a status gets the separate clean-up script below.
    bool unchanged = says(added, "UNDONE|1") || says(added, "UNCHANGED|1");
    if (added.exit_code < 0 && !unchanged) {
      // Stopped part-way (its time limit, a lost connection): the new port may be written.
      auto undoing = env.run_step(vars, std::string(kPortAddStoppedScript), std::nullopt);
      const auto undone = co_await std::move(undoing);
      unchanged = says(undone, "UNDONE|1") || says(undone, "UNCHANGED|1");
    }
    co_return failed(unchanged ? std::string("Step 2 failed. The configuration is unchanged.")
                         : "Step 2 failed, and the previous configuration could not be confirmed "
                           "back in place." + std::string(kBackupHint));
  }
  const auto banned_note = fail2ban_note(fail2ban_unprotected(added));
  steps.set(1, "done", "Backup: /etc/ssh/quarn-sshd-backup.tar");

  // A coroutine lambda that captures by reference: its task must be awaited while this flow's
  // frame, and with it the lambda and the locals, is alive. Every caller below awaits it at once.
  // The step is marked as failed before the undo starts, so the listener sees the cause while the
  // undo is still running.
  auto undo_with = [&](size_t index, std::string detail, std::string summary_head) -> runtime::Task<PortFlowOutcome> {
    steps.set(index, "failed", std::move(detail));
    // Only the proof's logins can have been refused.
    std::string note;
    // Index 4 is the first login on the new port. A failure at index 2 or 3 therefore gets no note
    // about bans or a scheduled shut-down.
    if (index >= 4) {
      auto noting = nologin_note(env);
      note = banned_note + co_await std::move(noting);
    }
    auto undoing = port_undo(env, vars, server, port);
    const auto text = co_await std::move(undoing);
    co_return PortFlowOutcome{FlowResult{false, summary_head + text + note, {}}, {}};
  };

  // The firewall is opened before sshd is reloaded, so that the proof in step 5 is not blocked by
  // the server's own rules.
  steps.running(2);
  auto opening = env.run_step(vars, std::string(kPortFirewallOpenScript), std::nullopt);
  const auto opened = co_await std::move(opening);
  if (opened.exit_code != 0) {
    auto undoing = undo_with(2, failure(opened), "Step 3 failed. ");
    co_return co_await std::move(undoing);
  }
  const auto fw = marker_fields(opened.stdout_text, "FW");
  // A missing FW line and "none" both count as no firewall, which is a skipped step and not an
  // error. With "FW|ufw" and port 2222 the detail reads "Allowed 2222/tcp in ufw".
  if (!fw || (*fw)[0] == "none")
    steps.set(2, "skipped", "No active ufw or firewalld on the server");
  else
    steps.set(2, "done", ssh::fill("Allowed {}/tcp in {}", port, (*fw)[0]));

  steps.running(3);
  auto listening = env.run_step(vars, std::string(kPortListenScript), std::nullopt);
  const auto listened = co_await std::move(listening);
  if (listened.exit_code != 0) {
    auto undoing = undo_with(3, failure(listened), "Step 4 failed. ");
    co_return co_await std::move(undoing);
  }
  steps.set(3, "done", "Both ports are open");

  steps.running(4);
  // The nonce matters most here: the new port may be forwarded to another machine that accepts the
  // same login, and a plain success would then cost the only working port.
  auto verifying = flow_verify_login(env, server.host, port, nonce, false);
  const auto verified = co_await std::move(verifying);
  if (!verified) {
    auto undoing = undo_with(
        4, ssh::fill("Could not log in to {} on port {}: {}", server.host, port, verified.error()),
        ssh::fill("Step 5 failed, so the old port was kept. If a cloud firewall or security group sits "
             "in front of the server, allow port {} there first. ",
             port));
    co_return co_await std::move(undoing);
  }
  steps.set(4, "done", ssh::fill("Login on port {} works", port));

  // The old port leaves the configuration only after the new one has taken a login. The scheduled
  // rollback is still in force and covers this reload as well.
  steps.running(5);
  auto removing = env.run_step(vars, std::string(kPortRemoveOldScript), std::nullopt);
  const auto removed = co_await std::move(removing);
  if (removed.exit_code != 0) {
    auto undoing = undo_with(5, failure(removed), "Step 6 failed. ");
    co_return co_await std::move(undoing);
  }
  steps.set(5, "done", ssh::fill("sshd listens only on {}", port));

  steps.running(6);
  // The first proof was made while sshd had both ports; this one tests the configuration that will
  // stay. Its key is the one returned to the caller.
  auto again = flow_verify_login(env, server.host, port, nonce, false);
  const auto verified_again = co_await std::move(again);
  if (!verified_again) {
    auto undoing = undo_with(6, verified_again.error(), "Step 7 failed. ");
    co_return co_await std::move(undoing);
  }
  steps.set(6, "done", ssh::fill("Login on port {} still works", port));

  steps.running(7);
  // The rollback goes before the old port's rule: once that is closed, the old port is no way back.
  auto disarming = env.run_step("", std::string(kLoginDisarmScript), std::nullopt);
  const auto disarmed = co_await std::move(disarming);
  // Closing the old port's rule depends on this, so exit code 0 alone is not enough: the script
  // must say that it disarmed the rollback.
  if (!ok_with(disarmed, "DISARMED|1")) {
    if (says(disarmed, "ROLLEDBACK|1")) {
      steps.set(7, "failed", "The automatic rollback ran before it could be cancelled, so sshd is back on its old port.");
      // sshd is back on the old port, so the rule to close is the new port's; the old port's rule
      // has to stay.
      auto closing = env.run_step("OLDS=" + ssh::shell_single_quote(std::to_string(port)),
                                  std::string(kPortFirewallCloseScript), std::nullopt);
      co_await std::move(closing);
      co_return failed(ssh::fill("Step 8 failed. The automatic rollback put the previous sshd "
                                 "configuration back before it could be cancelled; the server "
                                 "listens on its old port again. Change the port again.{}",
                                 banned_note));
    }
    // With the rollback's fate unknown, sshd may end up on either port, so no firewall rule is
    // closed on this path.
    steps.set(7, "failed", disarmed.exit_code < 0 ? failure(disarmed) : step_text(disarmed));
    co_return failed(ssh::fill(
        "Step 8 failed: could not tell whether the automatic rollback was cancelled ({}). If it "
        "was not, the server puts the previous configuration back within {} s, on its old port, "
        "whose firewall rule stays open: check the port sshd listens on once the server answers.",
        disarmed.exit_code < 0 ? failure(disarmed) : step_text(disarmed), kRollbackDelaySeconds));
  }
  // Blanks between the ports, as in "22 2222"; the quoting below keeps the list together as one
  // shell value.
  std::string olds;
  for (auto p : current) olds += (olds.empty() ? "" : " ") + std::to_string(p);
  auto closing = env.run_step("OLDS=" + ssh::shell_single_quote(olds),
                              std::string(kPortFirewallCloseScript), std::nullopt);
  const auto closed = co_await std::move(closing);
  if (text::has_line_starting(closed.stdout_text, "FWCLOSED|"))
    steps.set(7, "done", "Removed the rule for " + joined(current));
  else
    steps.set(7, "skipped", "No active ufw or firewalld on the server");

  // Left running on purpose: change_ssh_port saves the port after this returns and then sets the
  // step to done or failed.
  steps.running(8);
  co_return PortFlowOutcome{
      FlowResult{true,
                 ssh::fill("SSH now runs on port {}. The old configuration is kept at "
                      "/etc/ssh/quarn-sshd-backup.tar.",
                      port),
                 port},
      *verified_again};
}

// newPort is present in every result and is null when no port was changed, so a reader need not
// test for a missing key.
json::Document to_json(const FlowResult& result) {
  json::Document j = json::Document::object();
  j["ok"] = result.ok;
  j["summary"] = result.summary;
  j["newPort"] = result.new_port ? json::Document(*result.new_port) : json::Document(nullptr);
  return j;
}

// Keeps the order of the steps, so a position in the array equals the index used in the flows; no
// steps give an empty array.
json::Document steps_json(const std::vector<FlowStep>& steps) {
  json::Document list = json::Document::array();
  for (const auto& s : steps) {
    json::Document j = json::Document::object();
    j["title"] = s.title;
    j["state"] = s.state;
    j["detail"] = s.detail;
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace quarn::quick
