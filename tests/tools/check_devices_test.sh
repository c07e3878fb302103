#!/usr/bin/env bash
# The device check passes on this machine as it is, and names the node and what it has become when
# /dev/null is a plain file or /dev/urandom is another device. The faults are made in a private
# mount namespace (a file or device bound over the node there), so the machine's own nodes are
# never touched.
set -euo pipefail
check=${QUARN_SOURCE_DIR:?}/tools/check-devices

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$check" "before this test" || fail "the check refuses this machine's own nodes"
echo "ok: the machine's nodes pass"

# The plain file is one of the test's own: whatever writes to /dev/null in that namespace writes to
# it (a redirection truncates it), so it must never be a file of the machine.
plain=$(mktemp)
trap 'rm -f "$plain"' EXIT
broken() {
  unshare --mount --propagation private bash -c 'mount --bind "$1" "$2" && "$3" "in the test"' \
    broken "$1" "$2" "$check" 2>&1
}
if said=$(broken "$plain" /dev/null); then fail "a plain file at /dev/null passed"; fi
case $said in
  "check-devices: /dev/null is not the character device 1:3 in the test: regular "*"file of root, changed "*" (\"rm -f /dev/null && mknod -m 666 /dev/null c 1 3\" puts it back).") ;;
  *) fail "the plain /dev/null: $said" ;;
esac
echo "ok: a plain /dev/null is named: $said"
if said=$(broken /dev/zero /dev/urandom); then fail "/dev/zero at /dev/urandom passed"; fi
case $said in
  "check-devices: /dev/urandom is not the character device 1:9 in the test: character special file of root, changed "*) ;;
  *) fail "/dev/zero at /dev/urandom: $said" ;;
esac
echo "ok: another device at /dev/urandom is named"
"$check" "after this test" || fail "the test changed this machine's nodes"
