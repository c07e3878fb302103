#!/usr/bin/env bash
# The assistant dialog in the real window under Xvfb (see assistant_window_e2e.py), against the
# loopback sshd and a local stand-in of the model service over plain HTTP on loopback: the key
# notice, adding the key in Settings, an answer with its command cards, running a suggested
# command as a task, and asking about a failed task. Nothing reaches the real service.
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
stand_in_pid=
cleanup() {
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run" "$work/data" "$work/home" "$work/stand-in"

python3 "$here/../app/ai_stand_in.py" "$work/stand-in/requests" "$work/stand-in/script" \
  "$work/stand-in/port" &
stand_in_pid=$!
for _ in $(seq 300); do [ -f "$work/stand-in/port" ] && break; sleep 0.1; done

export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
export QUARN_UPDATE_URL=https://127.0.0.1:9/latest.json
export QUARN_AI_URL="http://127.0.0.1:$(cat "$work/stand-in/port")"
# Under Xvfb accelerated compositing holds the window's main thread in X round trips on a loaded
# machine; the page draws the same without it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export E2E_STAND_IN="$work/stand-in"

"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/assistant_window_e2e.py" "$binary"
