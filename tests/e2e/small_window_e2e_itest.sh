#!/usr/bin/env bash
# The Files and Processes pages in the real window on a 1024x700 screen, against the loopback sshd
# (see small_window_e2e.py): each fits the window with all its content reachable.
# With SHOT_DIR set, the screens are also taken as PNGs into that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
binary=${QUARN_BINARY_DIR:?}/tests/quarn-e2e-window
env_file=${QUARN_TEST_ENV_DIR:?}/loopback.env
[ -x "$binary" ] || { echo "no $binary"; exit 1; }
[ -f "$env_file" ] || { echo "no $env_file"; exit 1; }
# shellcheck disable=SC1090
. <(grep -E '^QUARN_TEST_[A-Z_]+=' "$env_file" | sed 's/^/export /')

work=$(mktemp -d)
home=$(getent passwd "$QUARN_TEST_NOPASSWD_USER" | cut -d: -f6)
# A folder whose path is as long as a user's usually are, to see whole in the path field.
folder=$home/quarn-small-$$/monthly-reports-archive
cleanup() {
  rm -rf "$work" "${home:?}/quarn-small-$$"
}
trap cleanup EXIT
install -d -o "$QUARN_TEST_NOPASSWD_USER" -g "$QUARN_TEST_NOPASSWD_USER" "$home/quarn-small-$$" "$folder"
touch "$folder/january.pdf"
mkdir -m 700 "$work/run" "$work/data" "$work/home"
# One server of the key login, whose host key is known already.
python3 - "$work/data" <<PY
import json, sys
data = sys.argv[1]
with open(f"{data}/servers.json", "w") as f:
    json.dump([{"id": "small", "name": "small", "host": "$QUARN_TEST_SSH_HOST", "port": int("$QUARN_TEST_SSH_PORT"),
                "username": "$QUARN_TEST_NOPASSWD_USER", "authMethod": "SSH Private Key", "keyPath": "$QUARN_TEST_KEY"}], f)
with open("$QUARN_TEST_SSH_HOST_KEY") as key, open(f"{data}/known_hosts", "w") as known:
    kind, blob = key.read().split()[:2]
    known.write(f"[$QUARN_TEST_SSH_HOST]:$QUARN_TEST_SSH_PORT {kind} {blob}\n")
PY

export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
export QUARN_UPDATE_URL=https://127.0.0.1:9/latest.json
# Accelerated compositing through Xvfb holds the window's main thread in X round trips (see
# files_window_e2e_itest.sh); the page draws the same without it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export E2E_FOLDER="$folder"
"$scripts/with-keyring" "$scripts/with-xvfb" 1024x700x24 python3 "$here/small_window_e2e.py" "$binary"
