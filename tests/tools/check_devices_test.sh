#!/usr/bin/env bash
# The device check passes on this machine as it is, and names the node and what it has become when
# /dev/null is a plain file, a FIFO or missing, or /dev/urandom is another device, without hanging
# on the FIFO or making the missing node. The faults are made in a private mount namespace (a file
# or device bound over the node there, or a /dev of its own on a tmpfs), so the machine's own nodes
# are never touched.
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

# A /dev of its own with every node but /dev/null, which is a FIFO, missing or the device, then a
# command run there under a time limit (an open of the FIFO would block for ever), its status and
# what /dev/null is afterwards.
fresh_dev() {
  timeout 60 unshare --mount --propagation private bash -c '
    mount -t tmpfs -o mode=755 tmpfs /dev || exit 3
    for node in zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
      IFS=: read -r name major minor <<<"$node"
      mknod -m 666 "/dev/$name" c "$major" "$minor" || exit 3
    done
    case $1 in
      fifo) mkfifo -m 666 /dev/null ;;
      device) mknod -m 666 /dev/null c 1 3 ;;
    esac || exit 3
    shift
    timeout 20 "$@"
    echo "status $?"
    if [ -L /dev/null ] || [ -e /dev/null ]; then stat -c "now %F" /dev/null; else echo "now missing"; fi
  ' fresh_dev "$@" 2>&1
}
said=$(fresh_dev fifo "$check" "in the test") || fail "the FIFO's namespace: $said"
case $said in
  "check-devices: /dev/null is not the character device 1:3 in the test: fifo of root, changed "*"puts it back)."$'\n'"status 1"$'\n'"now fifo") ;;
  *) fail "a FIFO at /dev/null (status 124: the check hung): $said" ;;
esac
echo "ok: a FIFO at /dev/null is named without a hang"
said=$(fresh_dev missing "$check" "in the test") || fail "the missing node's namespace: $said"
case $said in
  "check-devices: /dev/null is not the character device 1:3 in the test: missing (\"rm -f /dev/null && mknod -m 666 /dev/null c 1 3\" puts it back)."$'\n'"status 1"$'\n'"now missing") ;;
  *) fail "a missing /dev/null: $said" ;;
esac
echo "ok: a missing /dev/null is named and not made"

# A test run through with-device-check keeps its own status, and one that breaks a node fails by
# its own name; a broken node stops the next test before it runs.
guard=${QUARN_SOURCE_DIR}/tools/with-device-check
said=$(fresh_dev device "$guard" "unit test" sh -c 'exit 7' good_test) || fail "the guard's namespace: $said"
[ "$said" = $'status 7\nnow character special file' ] || fail "a test that keeps the nodes: $said"
said=$(fresh_dev device "$guard" "unit test" sh -c 'rm /dev/null && : >/dev/null' breaking_test) ||
  fail "the guard's namespace: $said"
case $said in
  "check-devices: /dev/null is not the character device 1:3 after the unit test breaking_test: regular empty file of root, changed "*$'\n'"status 1"$'\n'"now regular empty file") ;;
  *) fail "a test that makes /dev/null a file: $said" ;;
esac
said=$(fresh_dev fifo "$guard" "shell test" sh -c 'echo ran' next_test.sh) || fail "the guard's namespace: $said"
case $said in
  "check-devices: /dev/null is not the character device 1:3 before the shell test next_test.sh: fifo of root, "*$'\n'"status 1"$'\n'"now fifo") ;;
  *) fail "a test after a broken node: $said" ;;
esac
echo "ok: a guarded test keeps its status, and the one that breaks a node is named"
"$check" "after this test" || fail "the test changed this machine's nodes"
