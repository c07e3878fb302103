#!/usr/bin/env bash
# What a new user meets when things go wrong, in the real window under Xvfb (see
# wrong_cases_window_e2e.py): a wrong password at the unlock prompt (the test build's scripted
# verdicts), a login without sudo that signs in by password, and a host key that changes under a
# connected server. The last needs an sshd of its own, restarted with another host key; the
# shared loopback sshds are never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
export_loopback_env

work=$(mktemp -d)
sshd_pid=
# Stops the own sshd and the sessions it serves: each connection's process has a session of its
# own, so they are found as the listener's children.
stop_sshd() {
  [ -n "$sshd_pid" ] || return 0
  local child
  for child in $(ps -o pid= --ppid "$sshd_pid" 2>/dev/null); do
    kill "$child" 2>/dev/null || true
  done
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
}
cleanup() {
  stop_sshd
  rm -rf "$work"
}
trap cleanup EXIT
make_window_folders "$work" sshd
# The lock is on from the start, and no update check runs by itself.
echo '{"autoDownloadUpdates": false, "requireUnlock": true}' > "$work/data/settings.json"

# The own sshd: one ed25519 host key (so the new key is of the same type), the loopback run's
# users and authorised keys.
sshd_port=
start_sshd() {
  local key=$work/sshd/host_$1
  [ -f "$key" ] || ssh-keygen -q -t ed25519 -N '' -C "quarn-rekey-$1" -f "$key"
  cat >"$work/sshd/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $key
PidFile $work/sshd/sshd.pid
AuthorizedKeysFile $QUARN_TEST_ENV_DIR/loopback/authorized_keys/%u
StrictModes no
UsePAM yes
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
Subsystem sftp internal-sftp
LogLevel VERBOSE
EOF
  rm -f "$work/sshd/sshd.pid"
  setsid /usr/sbin/sshd -D -f "$work/sshd/sshd_config" -E "$work/sshd/sshd.log" </dev/null >/dev/null 2>&1 &
  sshd_pid=$!
  for _ in $(seq 500); do
    [ -s "$work/sshd/sshd.pid" ] && return 0
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.02
  done
  tail -n 20 "$work/sshd/sshd.log" >&2
  echo "the test's own sshd did not start" >&2
  return 1
}
sshd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_sshd first

# The first prompt (at start) meets a wrong password; the test writes each later verdict into the
# file just before it asks.
export QUARN_E2E_VERDICTS=wrong QUARN_E2E_VERDICTS_FILE="$work/verdicts"
export E2E_REKEY_PORT=$sshd_port E2E_REKEY_DIR="$work/sshd" E2E_REKEY_REQUEST="$work/rekey-request"

status=0
"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/wrong_cases_window_e2e.py" \
  "$binary" "$work/program.log" "$work/trace.log" &
test_pid=$!
# The test asks for the host key change by writing "go" into the request file; the sshd is this
# shell's child, so the restart happens here.
while kill -0 "$test_pid" 2>/dev/null; do
  if [ "$(cat "$E2E_REKEY_REQUEST" 2>/dev/null)" = go ]; then
    stop_sshd
    if start_sshd second; then echo done; else echo failed; fi > "$E2E_REKEY_REQUEST"
  fi
  sleep 0.1
done
wait "$test_pid" || status=$?
if [ $status -ne 0 ]; then
  echo "---- the program's output (and WebKitWebDriver's) ----"
  cat "$work/program.log" 2>/dev/null
  echo "---- the test's last WebDriver requests ----"
  tail -n 150 "$work/trace.log" 2>/dev/null
  echo "---- the test's own sshd ----"
  tail -n 40 "$work/sshd/sshd.log" 2>/dev/null
fi
exit $status
