#!/usr/bin/env bash
# A look inside the test host (tools/testhost/guest-exec) that is still running when the guest
# shuts down ends with the guest, and the guest comes back. At its shutdown the guest's init stops
# every process it has before the last kill; a caller outside the guest that stopped with its
# command would keep the guest's init waiting for ever, and with it the test that restarted it.
# guest_exec_restart_openrc_hosttest.sh runs this on the OpenRC kind, whose shutdown does the same.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
envdir=${QUARN_TEST_ENV_DIR:?}
inside=$QUARN_SOURCE_DIR/tools/testhost/guest-exec

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

boot() { "$inside" "$envdir" sh -c "cut -d' ' -f22 /proc/1/stat" 2>/dev/null || true; }

before=$(boot)
[ -n "$before" ] || fail "the guest's init is not found"
setsid "$inside" "$envdir" sleep 301 &
long=$!
trap 'kill -KILL -- "-$long" 2>/dev/null || true' EXIT
deadline=$((SECONDS + 30))
until "$inside" "$envdir" pgrep -f '^sleep 301$' >/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the long look did not start in the guest"
  sleep 0.1
done

"$inside" "$envdir" sh -c 'reboot >/dev/null 2>&1 &'
deadline=$((SECONDS + 90))
while kill -0 "$long" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] ||
    fail "the look still runs 90 s after the restart began: $(ps -o pid,stat,wchan:24,args -g "$long" | tr '\n' ';')"
  sleep 0.2
done
status=0
wait "$long" || status=$?
[ "$status" != 0 ] || fail "the look ended as if its command had finished"
echo "ok: the look ended with the guest's shutdown (status $status)"

until now=$(boot) && [ -n "$now" ] && [ "$now" != "$before" ]; do
  [ $SECONDS -lt $deadline ] || fail "the guest did not come back within 90 s"
  sleep 0.2
done
echo "ok: the guest came back"
