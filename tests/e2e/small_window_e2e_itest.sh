#!/usr/bin/env bash
# The Files and Processes pages in the real window on a 1024x700 screen, against the loopback sshd
# (see small_window_e2e.py): each fits the window with all its content reachable; the terminal's
# exit bar, and the top bar's tab strip with nine servers open.
# With SHOT_DIR set, the screens are also taken as PNGs into that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
export_loopback_env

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
make_window_folders "$work"
# One server of the key login, whose host key is known already.
python3 - "$work/data" <<PY
import json, sys
data = sys.argv[1]
with open(f"{data}/servers.json", "w") as f:
    json.dump([{"id": "small", "name": "small", "host": "$QUARN_TEST_SSH_HOST", "port": int("$QUARN_TEST_SSH_PORT"),
                "username": "$QUARN_TEST_NOPASSWD_USER", "authMethod": "SSH Private Key", "keyPath": "$QUARN_TEST_KEY"}]
              # Servers that cannot be reached, to fill the top bar's tab strip.
              + [{"id": f"unreachable-{n}", "name": f"unreachable-{n}", "host": "127.0.0.1", "port": 9, "username": "nobody",
                  "authMethod": "SSH Private Key", "keyPath": "$QUARN_TEST_KEY"} for n in range(1, 9)], f)
with open("$QUARN_TEST_SSH_HOST_KEY") as key, open(f"{data}/known_hosts", "w") as known:
    kind, blob = key.read().split()[:2]
    known.write(f"[$QUARN_TEST_SSH_HOST]:$QUARN_TEST_SSH_PORT {kind} {blob}\n")
PY

export E2E_FOLDER="$folder"
"$scripts/with-keyring" "$scripts/with-xvfb" 1024x700x24 python3 "$here/small_window_e2e.py" "$binary"
