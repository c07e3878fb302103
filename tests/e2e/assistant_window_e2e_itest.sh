#!/usr/bin/env bash
# The assistant dialog in the real window under Xvfb (see assistant_window_e2e.py), against the
# loopback sshd and a local stand-in of the model service over plain HTTP on loopback: the key
# notice, adding the key in Settings, an answer with its command cards, running a suggested
# command as a task, and asking about a failed task. Nothing reaches the real service.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
export_loopback_env

work=$(mktemp -d)
stand_in_pid=
cleanup() {
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
make_window_folders "$work" stand-in

python3 "$here/../app/ai_stand_in.py" "$work/stand-in/requests" "$work/stand-in/script" \
  "$work/stand-in/port" &
stand_in_pid=$!
for _ in $(seq 300); do [ -f "$work/stand-in/port" ] && break; sleep 0.1; done

export QUARN_AI_URL="http://127.0.0.1:$(cat "$work/stand-in/port")"
export E2E_STAND_IN="$work/stand-in"

"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/assistant_window_e2e.py" "$binary"
