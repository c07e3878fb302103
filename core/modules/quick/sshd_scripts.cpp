#include "core/modules/quick/sshd_scripts.hpp"

#include <string>

#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::quick {

const std::string_view kSshdFlowPrelude = R"sh(export LC_ALL=C
NB=/etc/ssh/quarn-sshd-backup.tar
# sshd -t and -T need the privilege separation folder, which systemd removes while a socket-activated sshd is idle.
[ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd 2>/dev/null
qn_socket() {
  for s in ssh.socket sshd.socket; do
    if systemctl is-active --quiet "$s" 2>/dev/null; then echo "$s"; return 0; fi
  done
  return 1
}
qn_ports() { sshd -T 2>/dev/null | awk '$1=="port"{print $2}'; }
qn_backup() { (cd /etc/ssh && mkdir -p sshd_config.d && tar -cpf "$NB" sshd_config sshd_config.d && chmod 600 "$NB"); }
qn_restore() { (cd /etc/ssh && [ -f "$NB" ] && find sshd_config.d -mindepth 1 -delete 2>/dev/null; [ -f "$NB" ] && tar -xpf "$NB"); }
qn_apply() {
  if s=$(qn_socket); then
    d=/etc/systemd/system/$s.d
    if [ -x /usr/lib/systemd/system-generators/sshd-socket-generator ] || [ -x /lib/systemd/system-generators/sshd-socket-generator ]; then
      rm -f "$d/quarn-port.conf"
    else
      P=$(qn_ports)
      [ -n "$P" ] || return 1
      mkdir -p "$d" || return 1
      { echo "[Socket]"; echo "ListenStream="; echo "BindIPv6Only=ipv6-only"
        for p in $P; do echo "ListenStream=0.0.0.0:$p"; echo "ListenStream=[::]:$p"; done; } > "$d/quarn-port.conf" || return 1
    fi
    systemctl daemon-reload
    # An Accept=no socket hands its listening sockets to the service once that has started, and
    # restarting the socket is then refused while the service runs: stop the service first
    # (KillMode=process keeps the open sessions, this one included).
    systemctl stop ssh.service sshd.service 2>/dev/null
    # reset-failed also clears systemd's start rate limit, which several reloads in a row would
    # otherwise hit ("Start request repeated too quickly") and leave the socket down.
    systemctl reset-failed "$s" ssh.service sshd.service 2>/dev/null
    systemctl restart "$s" || { systemctl reset-failed "$s" 2>/dev/null; systemctl start "$s"; }
    systemctl is-active --quiet "$s" || { systemctl reset-failed "$s" 2>/dev/null; systemctl start "$s"; }
    systemctl is-active --quiet "$s"
  elif command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemctl reset-failed ssh.service sshd.service 2>/dev/null
    systemctl reload ssh 2>/dev/null || systemctl reload sshd 2>/dev/null || systemctl restart sshd 2>/dev/null || systemctl restart ssh
  elif command -v rc-service >/dev/null 2>&1; then
    rc-service sshd reload
  else
    service ssh reload 2>/dev/null || service sshd reload
  fi
}
qn_mark() { ( umask 022; printf '%s' "$NONCE" > /run/quarn-ssh-verify ); }
# An armed rollback of an earlier change restores its own backup when it fires: a change made
# before that would be undone with it, and its backup would overwrite the one the rollback needs.
qn_pending() {
  [ -f /etc/ssh/quarn-rollback.sh ] || return 1
  systemctl is-active --quiet quarn-ssh-rollback.timer 2>/dev/null || systemctl is-active --quiet quarn-ssh-rollback.service 2>/dev/null || { [ -f /run/quarn-ssh-rollback.pid ] && kill -0 "$(cat /run/quarn-ssh-rollback.pid)" 2>/dev/null; } || return 1
  e=$(cat /run/quarn-ssh-rollback.ends 2>/dev/null) || e=
  n=$(date +%s)
  case $e in ''|*[!0-9]*) e=$n;; esac
  if [ $((e - n)) -gt 0 ]; then
    echo "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration in $((e - n)) s. Try again once it has run."
  else
    echo "An automatic rollback of an earlier SSH change is restoring the previous sshd configuration on this server now. Try again in a few seconds."
  fi
}
qn_setports() {
  for f in /etc/ssh/sshd_config /etc/ssh/sshd_config.d/*.conf; do
    [ -f "$f" ] && sed -i -E 's/^([[:space:]]*[Pp][Oo][Rr][Tt][[:space:]])/#quarn# \1/' "$f"
  done
  t=$(mktemp) || return 1
  { for p in "$@"; do echo "Port $p"; done; grep -v '^#quarn# ' /etc/ssh/sshd_config; } > "$t"
  cat "$t" > /etc/ssh/sshd_config
  r=$?
  rm -f "$t"
  return $r
}
)sh";

std::string rollback_script() {
  return std::string(kSshdFlowPrelude) + "qn_restore && qn_apply\n" +
         "rm -f /etc/ssh/quarn-rollback.sh /run/quarn-ssh-rollback.pid /run/quarn-ssh-rollback.ends "
         "/run/quarn-ssh-verify\n";
}

const std::string_view kLoginArmScript = R"sh(umask 077
if qn_pending; then exit 1; fi
cat > /etc/ssh/quarn-rollback.sh || { echo "Could not write the rollback script."; exit 1; }
qn_backup || { echo "Could not back up the sshd configuration."; exit 1; }
qn_mark || { echo "Could not write the verification marker in /run."; exit 1; }
systemctl stop quarn-ssh-rollback.timer quarn-ssh-rollback.service >/dev/null 2>&1
systemctl reset-failed quarn-ssh-rollback.service >/dev/null 2>&1
echo $(( $(date +%s) + DELAY )) > /run/quarn-ssh-rollback.ends
if command -v systemd-run >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  systemd-run --quiet --on-active="$DELAY" --timer-property=AccuracySec=1s --unit=quarn-ssh-rollback /bin/sh /etc/ssh/quarn-rollback.sh || { echo "Could not schedule the automatic rollback."; exit 1; }
else
  nohup setsid sh -c "timeout $DELAY tail -f /dev/null; exec sh /etc/ssh/quarn-rollback.sh" >/dev/null 2>&1 &
  echo $! > /run/quarn-ssh-rollback.pid
fi
echo "ARMED|$DELAY"
)sh";

const std::string_view kLoginDisarmScript = R"sh(systemctl stop quarn-ssh-rollback.timer >/dev/null 2>&1
if [ -f /run/quarn-ssh-rollback.pid ]; then
  p=$(cat /run/quarn-ssh-rollback.pid)
  kill "$p" 2>/dev/null; pkill -s "$p" 2>/dev/null
fi
rm -f /run/quarn-ssh-rollback.pid /run/quarn-ssh-rollback.ends /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify
echo "DISARMED|1"
)sh";

const std::string_view kLoginRestoreScript = R"sh(systemctl stop quarn-ssh-rollback.timer >/dev/null 2>&1
if [ -f /run/quarn-ssh-rollback.pid ]; then
  p=$(cat /run/quarn-ssh-rollback.pid)
  kill "$p" 2>/dev/null; pkill -s "$p" 2>/dev/null
fi
qn_restore && qn_apply; rc=$?
rm -f /run/quarn-ssh-rollback.pid /run/quarn-ssh-rollback.ends /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify
[ $rc = 0 ] && echo "RESTORED|1"; exit $rc
)sh";

const std::string_view kLoginWriteScript = R"sh(D=/etc/ssh/sshd_config.d; F=$D/00-quarn.conf
mkdir -p "$D"
if ! grep -qiE '^[[:space:]]*Include[[:space:]]+(/etc/ssh/)?sshd_config\.d/\*\.conf' /etc/ssh/sshd_config; then
  t=$(mktemp) || exit 1
  { echo "Include /etc/ssh/sshd_config.d/*.conf"; cat /etc/ssh/sshd_config; } > "$t" && cat "$t" > /etc/ssh/sshd_config
  rm -f "$t"
fi
{
  echo "# Managed by Quarn. Read before the other files, so these values win."
  echo "PasswordAuthentication $PW"
  [ "$PW" = no ] && echo "KbdInteractiveAuthentication no"
  echo "PermitRootLogin $ROOT"
} > "$F" && chmod 644 "$F" || { echo "Could not write $F."; exit 1; }
if ! E=$(sshd -t 2>&1); then
  qn_restore
  echo "sshd rejected the new configuration, previous configuration restored: $E"
  exit 1
fi
T=$(sshd -T 2>/dev/null)
GP=$(printf '%s\n' "$T" | awk '$1=="passwordauthentication"{print $2; exit}')
GR=$(printf '%s\n' "$T" | awk '$1=="permitrootlogin"{print $2; exit}')
[ "$GR" = without-password ] && GR=prohibit-password
if [ "$GP" != "$PW" ] || [ "$GR" != "$ROOT" ]; then
  qn_restore
  echo "The settings did not take effect (another configuration file overrides them: password=$GP root=$GR). Previous configuration restored."
  exit 1
fi
if ! qn_apply; then
  qn_restore
  qn_apply
  echo "Could not reload sshd; previous configuration restored."
  exit 1
fi
echo "APPLIED|$GP|$GR"
)sh";

const std::string_view kAuthorizedKeysCountCommand =
    "test -s ~/.ssh/authorized_keys && grep -cvE '^[[:space:]]*(#|$)' ~/.ssh/authorized_keys";

namespace {

// The port change opens the new port in the firewall and closes the old one: a firewall rollback
// still pending would put the old rules back after it, without the new port. So it refuses
// first while one is pending (the firewall's own check, with its marker), or an SSH one.
const std::string& port_check_text() {
  static const std::string text = firewall::rollback_pending_check() + R"sh(if qn_pending; then exit 2; fi
case "$NEW" in ''|*[!0-9]*) echo "Port must be a number."; exit 2;; esac
if [ "$NEW" -lt 1 ] || [ "$NEW" -gt 65535 ]; then echo "Port must be between 1 and 65535."; exit 2; fi
command -v sshd >/dev/null 2>&1 || { echo "sshd was not found on this server."; exit 2; }
if qn_ports | grep -qx "$NEW"; then echo "sshd already listens on port $NEW."; exit 2; fi
if command -v ss >/dev/null 2>&1; then
  L=$(ss -H -tlnp "sport = :$NEW" 2>/dev/null)
else
  L=$(netstat -tlnp 2>/dev/null | awk -v p=":$NEW" 'substr($4, length($4) - length(p) + 1) == p')
fi
if [ -n "$L" ]; then echo "Port $NEW is already in use:"; printf '%s\n' "$L"; exit 2; fi
echo "CUR|$(qn_ports | tr '\n' ' ')"
)sh";
  return text;
}

}  // namespace

const std::string_view kPortCheckScript = port_check_text();

const std::string_view kPortAddScript = R"sh(qn_backup || { echo "Could not back up the sshd configuration."; exit 1; }
qn_mark || { echo "Could not write the verification marker in /run."; exit 1; }
if command -v semanage >/dev/null 2>&1 && command -v selinuxenabled >/dev/null 2>&1 && selinuxenabled; then
  semanage port -a -t ssh_port_t -p tcp "$NEW" 2>/dev/null || semanage port -m -t ssh_port_t -p tcp "$NEW" || true
fi
CUR=$(qn_ports)
# shellcheck disable=SC2086
qn_setports $CUR "$NEW" || { qn_restore; echo "Could not write /etc/ssh/sshd_config."; exit 1; }
if ! E=$(sshd -t 2>&1); then qn_restore; echo "sshd rejected the new configuration, backup restored: $E"; exit 1; fi
qn_ports | grep -qx "$NEW" || { qn_restore; echo "Port $NEW did not take effect (another setting overrides it); backup restored."; exit 1; }
echo "PORTS|$(qn_ports | tr '\n' ' ')"
)sh";

const std::string_view kPortFirewallOpenScript = R"sh(if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q '^Status: active'; then
  ufw allow "$NEW/tcp" comment 'SSH' || exit 1
  echo "FW|ufw"
elif command -v firewall-cmd >/dev/null 2>&1 && systemctl is-active --quiet firewalld; then
  # Added to both configurations, without a reload: a reload would drop what is allowed only in
  # the running one (the old SSH port, perhaps), and the undo returns to the old port.
  { firewall-cmd --permanent --add-port="$NEW/tcp" && firewall-cmd --add-port="$NEW/tcp"; } || exit 1
  echo "FW|firewalld"
else
  echo "FW|none"
fi
)sh";

const std::string_view kPortListenScript = R"sh(qn_apply || { echo "Could not reload sshd."; exit 1; }
command -v ss >/dev/null 2>&1 || { echo "LISTEN|?"; exit 0; }
i=0
while [ $i -lt 300 ]; do
  if ss -H -tln "sport = :$NEW" 2>/dev/null | grep -q .; then echo "LISTEN|$NEW"; exit 0; fi
  i=$((i + 1))
done
echo "sshd was reloaded but nothing is listening on port $NEW."
exit 1
)sh";

const std::string_view kPortRemoveOldScript = R"sh(qn_setports "$NEW" || { echo "Could not write /etc/ssh/sshd_config."; exit 1; }
if ! E=$(sshd -t 2>&1); then echo "sshd rejected the configuration: $E"; exit 1; fi
P=$(qn_ports | tr '\n' ' ')
[ "$P" = "$NEW " ] || { echo "Old port is still configured: $P"; exit 1; }
qn_apply || { echo "Could not reload sshd."; exit 1; }
echo "PORTS|$(qn_ports | tr '\n' ' ')"
)sh";

const std::string_view kPortFirewallCloseScript = R"sh(for OLD in $OLDS; do
  if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q '^Status: active'; then
    ufw delete allow "$OLD/tcp" >/dev/null 2>&1; ufw delete allow "$OLD" >/dev/null 2>&1
    [ "$OLD" = 22 ] && ufw delete allow OpenSSH >/dev/null 2>&1
    echo "FWCLOSED|ufw|$OLD"
  elif command -v firewall-cmd >/dev/null 2>&1 && systemctl is-active --quiet firewalld; then
    firewall-cmd --permanent --remove-port="$OLD/tcp" >/dev/null 2>&1; firewall-cmd --remove-port="$OLD/tcp" >/dev/null 2>&1
    [ "$OLD" = 22 ] && { firewall-cmd --permanent --remove-service=ssh >/dev/null 2>&1; firewall-cmd --remove-service=ssh >/dev/null 2>&1; }
    echo "FWCLOSED|firewalld|$OLD"
  fi
done
if command -v semanage >/dev/null 2>&1 && command -v selinuxenabled >/dev/null 2>&1 && selinuxenabled; then
  for OLD in $OLDS; do [ "$OLD" = 22 ] || semanage port -d -t ssh_port_t -p tcp "$OLD" 2>/dev/null; done
fi
rm -f /run/quarn-ssh-verify
true
)sh";

const std::string_view kPortRestoreScript = R"sh(rm -f /run/quarn-ssh-verify
qn_restore && qn_apply && echo "RESTORED|$(qn_ports | tr '\n' ' ')"
)sh";

}  // namespace quarn::quick
