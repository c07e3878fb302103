#!/usr/bin/env bash
# The isolated test host end to end: every test login works as its role says, system changes
# (a user, a cron line, ufw, a package through the apt proxy) happen inside it, none of them reach
# the machine running the tests, and snapshot and reset bring back earlier states.
set -euo pipefail
envdir=${QUARN_TEST_ENV_DIR:?}
tools=${QUARN_SOURCE_DIR:?}/tools/testhost
set -a
# shellcheck disable=SC1091
source "$envdir/testhost.env"
set +a
host=$QUARN_TESTHOST_SSH_HOST

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect() {
  local what=$1 want=$2 got=$3
  [ "$got" = "$want" ] || fail "$what: expected '$want', got '$got'"
  echo "ok: $what"
}

ssh_opts=(-o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes
  -o "UserKnownHostsFile=$QUARN_TESTHOST_KNOWN_HOSTS" -o ConnectTimeout=10 -o LogLevel=ERROR
  -p "$QUARN_TESTHOST_SSH_PORT")

by_key() {
  local user=$1
  shift
  ssh "${ssh_opts[@]}" -i "$QUARN_TESTHOST_KEY" "$user@$host" "$@"
}

# The password reaches ssh through an askpass helper reading it from the environment, never from
# a command line.
askpass=$(mktemp)
trap 'rm -f "$askpass"' EXIT
printf '#!/bin/sh\nprintf "%%s\\n" "$QUARN_TESTHOST_PASSWORD"\n' >"$askpass"
chmod 0700 "$askpass"

by_password() {
  local user=$1
  shift
  SSH_ASKPASS=$askpass SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh "${ssh_opts[@]/BatchMode=yes/BatchMode=no}" \
    -o PubkeyAuthentication=no -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 \
    "$user@$host" "$@" </dev/null
}

root() { by_key "$QUARN_TESTHOST_ROOT_USER" "$@"; }

# The checks below expect the host as first booted; an earlier test on the same slot may have
# changed it.
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] || "$tools/reset" "$envdir" --image

# What the changes below would touch on this machine if they leaked out of the guest.
host_state() {
  sha256sum /etc/passwd /etc/group
  getent passwd quarn-smoke || echo "no quarn-smoke user"
  crontab -l -u root 2>&1 || true
  ls -l /var/spool/cron/crontabs 2>&1 || true
  nft list ruleset
  cat /proc/net/ip_tables_names /proc/net/ip6_tables_names 2>/dev/null || true
  dpkg-query -W -f '${Package} ${Version} ${Status}\n' | sha256sum
  dpkg-query -W -f '${Status}\n' hello 2>&1 || true
}
before=$(host_state)

# Logins and their privileges.
state=$(root 'systemctl is-system-running --wait' || true)
case $state in
  running | degraded) echo "ok: systemd is $state" ;;
  *) fail "systemd state: $state" ;;
esac
expect "root by key" 0 "$(root 'id -u')"
expect "the guest sees SSH come from the link address" "$QUARN_TESTHOST_LINK_ADDR" \
  "$(root 'echo "${SSH_CLIENT%% *}"')"
for user in "$QUARN_TESTHOST_KEY_USER" "$QUARN_TESTHOST_NOPASSWD_USER" "$QUARN_TESTHOST_SUDOPW_USER" \
  "$QUARN_TESTHOST_NOSUDO_USER"; do
  expect "$user by key" "$user" "$(by_key "$user" 'id -un')"
done
for user in "$QUARN_TESTHOST_PASSWORD_USER" "$QUARN_TESTHOST_NOPASSWD_USER" "$QUARN_TESTHOST_SUDOPW_USER" \
  "$QUARN_TESTHOST_NOSUDO_USER"; do
  expect "$user by password" "$user" "$(by_password "$user" 'id -un')"
done
by_key "$QUARN_TESTHOST_PASSWORD_USER" true 2>/dev/null && fail "the password user accepts a key"
by_password "$QUARN_TESTHOST_KEY_USER" true 2>/dev/null && fail "the key user accepts a password"
expect "passwordless sudo" 0 "$(by_key "$QUARN_TESTHOST_NOPASSWD_USER" 'sudo -n id -u')"
expect "sudo asks the sudo user" 1 "$(by_key "$QUARN_TESTHOST_SUDOPW_USER" 'sudo -n true 2>/dev/null; echo $?')"
expect "sudo with password" 0 \
  "$(by_key "$QUARN_TESTHOST_SUDOPW_USER" 'sudo -S -p "" id -u' <<<"$QUARN_TESTHOST_PASSWORD")"
expect "no sudo" 1 \
  "$(by_key "$QUARN_TESTHOST_NOSUDO_USER" 'sudo -S -p "" true 2>/dev/null; echo $?' <<<"$QUARN_TESTHOST_PASSWORD")"

# The guest's only route is its own link: apt reaches Debian through the proxy and nothing else.
expect "default route in the guest" "" "$(root 'ip -4 route show default')"
expect "proxy refuses what is not Debian's registry" 403 \
  "$(curl -s -o /dev/null -w '%{http_code}' -x "$QUARN_TESTHOST_APT_PROXY" http://deb.debian.org/quarn-not-a-repository/)"

# Changes to the system.
root 'useradd --create-home quarn-smoke'
expect "new user" quarn-smoke "$(root 'getent passwd quarn-smoke | cut -d: -f1')"
root '(crontab -l 2>/dev/null; echo "17 3 * * * /bin/true quarn-smoke") | crontab -'
expect "cron line" "17 3 * * * /bin/true quarn-smoke" "$(root 'crontab -l | grep quarn-smoke')"
root 'ufw allow 22/tcp >/dev/null && ufw --force enable >/dev/null'
expect "ufw" "Status: active" "$(root 'ufw status | head -n 1')"
expect "ssh after ufw" 0 "$(root 'id -u')"
root 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null && apt-get install -y -q hello >/dev/null'
expect "package installed" "Hello, world!" "$(root hello)"
grep -q 'hello_.*\.deb' "$envdir/testhost/proxy/log/apt-cacher.log" || fail "the package did not come through the proxy"
echo "ok: package came through the proxy"

# None of it reached this machine.
after=$(host_state)
[ "$before" = "$after" ] || fail "this machine changed: $(diff <(echo "$before") <(echo "$after"))"
echo "ok: this machine is unchanged"

# Snapshot keeps the changes so far; reset drops what came after it; reset --image drops all.
"$tools/snapshot" "$envdir"
root 'touch /etc/quarn-smoke-after-snapshot'
"$tools/reset" "$envdir"
expect "user kept by snapshot" quarn-smoke "$(root 'getent passwd quarn-smoke | cut -d: -f1')"
expect "ufw kept by snapshot" "Status: active" "$(root 'ufw status | head -n 1')"
expect "change after snapshot dropped" absent "$(root 'test -e /etc/quarn-smoke-after-snapshot && echo present || echo absent')"
"$tools/reset" "$envdir" --image
expect "user dropped by reset to the image" absent "$(root 'getent passwd quarn-smoke >/dev/null && echo present || echo absent')"
expect "package dropped by reset to the image" absent "$(root 'command -v hello >/dev/null && echo present || echo absent')"
expect "cron line dropped by reset to the image" "" "$(root 'crontab -l 2>/dev/null | grep quarn-smoke || true')"
expect "ufw off after reset to the image" "Status: inactive" "$(root 'ufw status | head -n 1')"
expect "same logins after reset" "$QUARN_TESTHOST_SUDOPW_USER" "$(by_password "$QUARN_TESTHOST_SUDOPW_USER" 'id -un')"
