#!/usr/bin/env bash
# The Processes & Services and Logs pages in the real window under Xvfb against the test host (see
# processes_window_e2e.py): a process of the login is listed and stopped with TERM through its
# confirmation; a unit is restarted and its journal followed live in its detail; the log viewer
# reads, searches and follows the journal; the rotation panel creates a rule through the new-rule
# dialog. With SHOT_DIR set, the screens are also taken as PNGs into that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
envdir=${QUARN_TEST_ENV_DIR:?}
set -a
# shellcheck disable=SC1091
source "$envdir/testhost.env"
set +a
host=$QUARN_TESTHOST_SSH_HOST
login=$QUARN_TESTHOST_NOPASSWD_USER

# The checks expect the host as first booted; an earlier test on the same slot may have changed it.
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

ssh_opts=(-o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes
  -o "UserKnownHostsFile=$QUARN_TESTHOST_KNOWN_HOSTS" -o ConnectTimeout=10 -o LogLevel=ERROR
  -p "$QUARN_TESTHOST_SSH_PORT" -i "$QUARN_TESTHOST_KEY")
as_root() { ssh "${ssh_opts[@]}" "$QUARN_TESTHOST_ROOT_USER@$host" "$@"; }
as_login() { ssh "${ssh_opts[@]}" "$login@$host" "$@"; }

# What the pages act on: a unit that prints a numbered line every second, a process of the login
# to stop, and an error line in the journal.
as_root sh -s <<'SETUP'
set -e
cat >/etc/systemd/system/quarn-tick.service <<'UNIT'
[Unit]
Description=Quarn test ticker

[Service]
ExecStart=/bin/sh -c 'while :; do echo "quarn-tick $$(date +%%s)"; sleep 1; done'
UNIT
systemctl daemon-reload
systemctl start quarn-tick.service
logger -p user.err -t quarn-test "quarn-e2e needle one"
SETUP
as_login 'setsid sleep 7777 </dev/null >/dev/null 2>&1 &'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_window_folders "$work"
python3 - "$work/data" <<PY
import json, sys
data = sys.argv[1]
with open(f"{data}/servers.json", "w") as f:
    json.dump([{"id": "testhost", "name": "testhost", "host": "$host", "port": int("$QUARN_TESTHOST_SSH_PORT"),
                "username": "$login", "authMethod": "SSH Private Key", "keyPath": "$QUARN_TESTHOST_KEY"}], f)
with open("$QUARN_TESTHOST_SSH_HOST_KEY") as key, open(f"{data}/known_hosts", "w") as known:
    kind, blob = key.read().split()[:2]
    port = int("$QUARN_TESTHOST_SSH_PORT")
    known.write(f"{'$host' if port == 22 else f'[$host]:{port}'} {kind} {blob}\n")
PY

export E2E_WORK="$work" E2E_SSH_OPTS="${ssh_opts[*]}" E2E_HOST="$host" E2E_ROOT="$QUARN_TESTHOST_ROOT_USER"

"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/processes_window_e2e.py" "$binary"
