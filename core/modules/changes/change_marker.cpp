#include "core/modules/changes/change_marker.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::changes {

namespace {

// The marker is a symbolic link whose target holds "token|end time|what": one `ln -s` makes it
// whole or fails because another change has it, and `readlink` reads it. A hold past its end time
// is removed by the next check (its desktop went away without releasing it), and so is one whose
// end lies further ahead than its change may hold a server (the clock was set back since it was
// taken): no marker stops changes for longer than that.
constexpr std::string_view kMarkerCheck = R"sh(qc_busy() {
  i=$(readlink /run/quarn-change 2>/dev/null) || return 1
  t=${i%%|*}; r=${i#*|}; u=${r%%|*}; w=${r#*|}
  # The token carries the hold's end on the boot's clock, which no step of the wall clock moves; a
  # marker of an older Quarn has the wall clock's only.
  case $t in *:*) u=${t##*:}; n=$(qc_up);; *) n=$(date +%s);; esac
  case $u in ''|*[!0-9]*) u=0;; esac
  if [ "$u" -le "$n" ] || [ $((u - n)) -gt "$(qc_hold "$w")" ]; then
    [ "$(readlink /run/quarn-change 2>/dev/null)" = "$i" ] && rm -f /run/quarn-change
    return 1
  fi
  printf '%s\n' "QUARN_CHANGE_BUSY|$((u - n))|$w"
}
qc_ssh_rollback() {
  left=$(qc_ssh_rollback_left) || return 1
  printf '%s\n' "QUARN_SSH_ROLLBACK_BUSY|$left"
}
if qc_ssh_rollback || qc_busy; then exit 4; fi
)sh";

// A scheduled shut-down or restart makes /run/nologin (five minutes before), and pam_nologin then
// refuses every new login but root's: the proof of a change would fail for that alone.
constexpr std::string_view kNologinCheck = R"sh(for qc_n in /run/nologin /etc/nologin; do
  if [ -e "$qc_n" ]; then printf '%s\n' "QUARN_NOLOGIN|$qc_n"; exit 4; fi
done
)sh";

constexpr std::string_view kBusyMarker = "QUARN_CHANGE_BUSY|";
constexpr std::string_view kSshRollbackMarker = "QUARN_SSH_ROLLBACK_BUSY|";
constexpr std::string_view kNologinMarker = "QUARN_NOLOGIN|";

std::int64_t leading_seconds(std::string_view text) {
  std::int64_t seconds = 0;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds;
}

}  // namespace

const std::string_view kBootClock =
    "qc_up() { read -r qc_u qc_i < /proc/uptime; printf '%s\\n' \"${qc_u%%.*}\"; }\n";

const std::string_view kLiveProcess = R"sh(qc_live() {
  case $1 in ''|*[!0-9]*) return 1;; esac
  qc_st=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  case $qc_st in ''|Z*|X*) return 1;; esac
  [ -z "$2" ] || [ "$(printf '%s\n' "$qc_st" | cut -d' ' -f20)" = "$2" ]
}
)sh";

// Its timer never waits longer than its window (kSshRollbackSeconds). The arm writes the end on the
// boot's clock into the file it claims by (an older Quarn left it empty and wrote the wall clock's
// end beside it). A restore that began and could not finish (its timer or waiter gone, its script
// kept) stays pending until the restart that retries it: "-1".
const std::string_view kSshRollbackLeft = R"sh(qc_ssh_waiter() {
  [ -f /run/quarn-ssh-rollback.pid ] || return 1
  qc_live "$(cat /run/quarn-ssh-rollback.pid)" "$(cat /run/quarn-ssh-rollback.pid.start 2>/dev/null)"
}
qc_ssh_rollback_left() {
  [ -f /etc/ssh/quarn-rollback.sh ] || return 1
  if ! { systemctl is-active --quiet quarn-ssh-rollback.timer 2>/dev/null || systemctl is-active --quiet quarn-ssh-rollback.service 2>/dev/null || qc_ssh_waiter; }; then
    [ -e /run/quarn-ssh-rollback.started ] || return 1
    echo -1
    return 0
  fi
  if [ -e /run/quarn-ssh-rollback.armed ]; then
    e=$(cat /run/quarn-ssh-rollback.armed 2>/dev/null); n=$(qc_up)
    case $e in ''|*[!0-9]*) e=$(cat /run/quarn-ssh-rollback.ends 2>/dev/null); n=$(date +%s);; esac
    case $e in ''|*[!0-9]*) e=$n;; esac
    l=$((e - n)); [ "$l" -le 120 ] || l=120
  else
    l=0
  fi
  printf '%s\n' "$l"
}
)sh";

namespace {

// The longest hold of each change, by the name its marker carries; the longest of all for a name
// this version does not know.
std::string hold_function() {
  const std::pair<std::string_view, int> holds[] = {
      {kFirewallChange, firewall::firewall_hold_seconds}, {kSshLoginChange, kSshChangeSeconds},
      {kSshPortChange, kSshChangeSeconds},      {kFail2banInstall, kFail2banInstallSeconds},
      {kFail2banJailSave, kFail2banJailSaveSeconds}, {kRestart, kPowerSeconds},
      {kShutDown, kPowerSeconds}};
  int longest = 0;
  std::string text = "qc_hold() {\n  case $1 in\n";
  for (auto [what, seconds] : holds) {
    text += "    " + ssh::shell_single_quote(what) + ") echo " + std::to_string(seconds) + ";;\n";
    longest = std::max(longest, seconds);
  }
  return text + "    *) echo " + std::to_string(longest) + ";;\n  esac\n}\n";
}

}  // namespace

ChangeClaim new_change_claim(std::string_view what, int seconds) {
  return ChangeClaim{firewall::new_rollback_id(), std::string(what), seconds};
}

std::string change_claim_lines(const ChangeClaim* claim) {
  std::string lines = firewall::rollback_pending_check() + std::string(kBootClock) +
                      std::string(kLiveProcess) + std::string(kSshRollbackLeft) + hold_function() + std::string(kMarkerCheck);
  if (!claim) return lines;
  // A restart or shut-down may be what made /run/nologin; the others cannot be proved under it.
  if (claim->what != kRestart && claim->what != kShutDown) lines += kNologinCheck;
  // The link is there when another change took it first; otherwise /run refused it (full, say),
  // and the change cannot hold the server: it says why instead of naming another change.
  const std::string seconds = std::to_string(claim->seconds);
  lines += "if ! E=$(ln -s " + ssh::shell_single_quote(claim->token + ":") + "\"$(( $(qc_up) + " +
           seconds + " ))|$(( $(date +%s) + " + seconds + " ))\"" +
           ssh::shell_single_quote("|" + claim->what) +
           " /run/quarn-change 2>&1); then\n"
           "  if [ -L /run/quarn-change ]; then qc_busy || echo 'QUARN_CHANGE_BUSY|5|Another change'; "
           "else printf 'The change marker /run/quarn-change could not be made, so this change "
           "cannot hold the server: %s\\n' \"$E\"; fi\n"
           "  exit 4\n"
           "fi\n";
  return lines;
}

std::string change_release_line(std::string_view token) {
  return "case $(readlink /run/quarn-change 2>/dev/null) in " +
         ssh::shell_single_quote(std::string(token) + ":") + "*|" +
         ssh::shell_single_quote(std::string(token) + "|") + "*) rm -f /run/quarn-change;; esac\n";
}

std::string change_release_of(std::string_view what) {
  return "case $(readlink /run/quarn-change 2>/dev/null) in *" +
         ssh::shell_single_quote("|" + std::string(what)) + ") rm -f /run/quarn-change;; esac\n";
}

// The script runs in a subshell of its own, so that a trap it sets (whole_write's clean-up sets one
// on EXIT) cannot take the place of the release; the subshell's status is the script's.
std::string claimed_script(const ChangeClaim& claim, std::string_view script) {
  return change_claim_lines(&claim) + "qc_release() { " + change_release_line(claim.token) +
         "}\ntrap qc_release EXIT\ntrap 'exit 1' HUP INT TERM\n(\n" + std::string(script) + "\n)\n";
}

std::optional<ChangeBusy> change_busy(std::string_view output) {
  if (auto left = firewall::pending_rollback_seconds(output))
    return ChangeBusy{*left, "", ChangeBusy::Kind::firewall_rollback};
  if (const size_t ssh = output.find(kSshRollbackMarker); ssh != std::string_view::npos)
    return ChangeBusy{leading_seconds(output.substr(ssh + kSshRollbackMarker.size())), "",
                      ChangeBusy::Kind::ssh_rollback};
  if (const size_t no = output.find(kNologinMarker); no != std::string_view::npos) {
    std::string_view path = output.substr(no + kNologinMarker.size());
    return ChangeBusy{0, std::string(path.substr(0, path.find('\n'))), ChangeBusy::Kind::nologin};
  }
  const size_t at = output.find(kBusyMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + kBusyMarker.size());
  rest = rest.substr(0, rest.find('\n'));
  const size_t bar = rest.find('|');
  ChangeBusy busy{0, "Another change", ChangeBusy::Kind::change};
  if (bar == std::string_view::npos) return busy;
  busy.seconds = leading_seconds(rest.substr(0, bar));
  if (bar + 1 < rest.size()) busy.what = std::string(rest.substr(bar + 1));
  return busy;
}

std::string change_busy_text(const ChangeBusy& busy, bool firewall_change) {
  if (busy.kind == ChangeBusy::Kind::firewall_rollback)
    return firewall::rollback_pending_text(busy.seconds, firewall_change);
  if (busy.kind == ChangeBusy::Kind::nologin)
    return ssh::fill(
        "A shut-down or restart is scheduled on this server: until it happens, {} makes the server "
        "refuse every new login but root's, so a change that can cut SSH could not be proved. "
        "Cancel the scheduled shut-down first, or make the change after the restart.",
        busy.what);
  if (busy.kind == ChangeBusy::Kind::ssh_rollback) {
    if (busy.seconds < 0)
      return "An automatic rollback of an earlier SSH change could not finish putting the previous "
             "sshd configuration back (its reason is in the system journal), and tries again when "
             "the server restarts. Until then no change that can cut SSH can be made: free space "
             "in /etc/ssh and restart the server.";
    if (busy.seconds == 0)
      return "An automatic rollback of an earlier SSH change is restoring the previous sshd "
             "configuration on this server now. Try again in a few seconds.";
    return ssh::fill(
        "An automatic rollback of an earlier SSH change is pending on this server: it restores the "
        "previous sshd configuration at {} (in {} s). Try again once it has run.",
        firewall::local_clock_in(busy.seconds), busy.seconds);
  }
  if (busy.seconds <= 0)
    return ssh::fill("{} is ending on this server now. Try again in a few seconds.", busy.what);
  return ssh::fill(
      "{} is running on this server until {} (in {} s). Changes that can cut SSH run one at a "
      "time: try again once it has ended.",
      busy.what, firewall::local_clock_in(busy.seconds), busy.seconds);
}

ServerChangeHold& ServerChangeHold::operator=(ServerChangeHold&& other) noexcept {
  if (this != &other) {
    if (locks_) locks_->release(server_id_);
    locks_ = std::exchange(other.locks_, nullptr);
    server_id_ = std::move(other.server_id_);
  }
  return *this;
}

ServerChangeHold::~ServerChangeHold() {
  if (locks_) locks_->release(server_id_);
}

std::expected<ServerChangeHold, std::string> ServerChangeLocks::take(const std::string& server_id,
                                                                     std::string_view what,
                                                                     std::chrono::seconds limit) {
  std::lock_guard guard(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (auto found = running_.find(server_id); found != running_.end()) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(found->second.until - now);
    return std::unexpected(change_busy_text(ChangeBusy{
        std::max<std::int64_t>(left.count(), 1), found->second.what, ChangeBusy::Kind::change}));
  }
  running_.emplace(server_id, Entry{std::string(what), now + limit});
  return ServerChangeHold(this, server_id);
}

void ServerChangeLocks::release(const std::string& server_id) {
  std::lock_guard guard(mutex_);
  running_.erase(server_id);
}

}  // namespace quarn::changes
