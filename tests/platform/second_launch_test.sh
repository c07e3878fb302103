#!/usr/bin/env bash
# A second start while an instance runs that does not take its command line (here a stand-in
# that holds the lock and accepts the connection but never answers) ends with the sentence and
# does not go on to start a second window on the same data.
set -euo pipefail
program=${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}/app/quarn
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
runtime=$(mktemp -d)
stand_in=
trap '[ -z "$stand_in" ] || kill "$stand_in" 2>/dev/null; rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
python3 - "$runtime" <<'PY' &
import fcntl, os, socket, sys, time
folder = sys.argv[1]
lock = open(os.path.join(folder, "com.quarn.app.lock"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(os.path.join(folder, "com.quarn.app.sock"))
server.listen(4)
open(os.path.join(folder, "ready"), "w").close()
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)  # read nothing, answer nothing
PY
stand_in=$!
for _ in $(seq 1 600); do [ -e "$runtime/ready" ] && break; sleep 0.05; done
[ -e "$runtime/ready" ] || { echo "the stand-in instance did not start"; exit 1; }

status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" HOME="$runtime" \
  timeout 120 "$program" quarn://connect/1f0c >"$runtime/out" 2>&1 || status=$?
out=$(cat "$runtime/out")
failed=0
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || { echo "FAIL: exit status $status"; failed=1; }
[ "$out" = "quarn: The running Quarn did not take the request." ] || { echo "FAIL: it said: $out"; failed=1; }
[ "$failed" = 0 ] && echo "ok: the second start ended with the sentence"
exit $failed
