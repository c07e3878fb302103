#!/usr/bin/env bash
# The test host's package proxy: it starts and answers, and when it cannot run (here, as in a run
# that had lost its /dev/null, apt-cacher-ng fails to become a daemon) the start fails at once with
# the proxy's own words and the device check's, not after a wait with "did not answer" alone. The
# broken /dev/null is a file bound over it in a private mount namespace: this machine's stays.
set -euo pipefail
work=$(mktemp -d "${QUARN_BINARY_DIR:?}/package-proxy-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUARN_TESTHOST_CACHE=$work/cache
export lib=${QUARN_SOURCE_DIR:?}/tools/testhost/lib.sh

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

start_proxy() {
  bash -c 'source "$1"; port=$(free_port 127.0.0.1); proxy_start 127.0.0.1 "$port" "$2" && cat "$2/url"
    status=$?; proxy_stop "$2"; exit $status' start_proxy "$lib" "$1"
}

url=$(start_proxy "$work/up") || fail "the proxy did not start"
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "the proxy's address: $url"
echo "ok: the proxy starts and answers at $url"

: >"$work/plain"
started=$SECONDS
if said=$(unshare --mount --propagation private bash -c \
  'mount --bind "$1" /dev/null && shift && "$@"' broken "$work/plain" bash -c "$(declare -f start_proxy); start_proxy '$work/down'" 2>&1); then
  fail "the proxy started without /dev/null"
fi
took=$((SECONDS - started))
case $said in
  "testhost: apt-cacher-ng on 127.0.0.1:"*" ended at its start: "*"Failed to change to daemon mode"*"check-devices: /dev/null is not the character device 1:3 at the package proxy's start: regular "*) ;;
  *) fail "the failed start says: $said" ;;
esac
[ "$took" -lt 30 ] || fail "the failed start took $took s"
[ -c /dev/null ] || fail "this machine's /dev/null changed"
echo "ok: a proxy that cannot start says why at once"
