#!/usr/bin/env bash
# The test host pool, on every slot at once: the smoke test holds on each slot while the others
# run it too (this machine unchanged included); no slot's guest reaches another slot's guest, even
# through a route of its own; a slot does not boot on an image other than the running slots'; and
# stopping one slot leaves nothing of it behind and the others running.
set -euo pipefail
tools=${QUARN_SOURCE_DIR:?}/tools/testhost
here=$(cd "$(dirname "$0")" && pwd)
read -r -a dirs <<<"${QUARN_TESTHOST_SLOT_DIRS:?run through tools/testhost/with-slot}"
pool_dir=$(dirname "${dirs[0]}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A value of a slot's testhost.env.
slot_var() {
  sed -n "s/^$2=//p" "$1/testhost.env"
}

slot_ssh() {
  local dir=$1
  shift
  ssh -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=10 \
    -o LogLevel=ERROR -o "UserKnownHostsFile=$(slot_var "$dir" QUARN_TESTHOST_KNOWN_HOSTS)" \
    -i "$(slot_var "$dir" QUARN_TESTHOST_KEY)" "root@$(slot_var "$dir" QUARN_TESTHOST_SSH_HOST)" "$@"
}

# The smoke test on every slot at once.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for i in "${!dirs[@]}"; do
  fresh=0
  [[ " ${QUARN_TESTHOST_FRESH_DIRS:-} " == *" ${dirs[$i]} "* ]] && fresh=1
  QUARN_TEST_ENV_DIR=${dirs[$i]} QUARN_TESTHOST_FRESH=$fresh bash "$here/testhost_smoke_hosttest.sh" \
    >"$logs/$i" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!dirs[@]}"; do
  if wait "${pids[$i]}"; then
    echo "ok: smoke test on ${dirs[$i]##*/} ($(grep -c '^ok:' "$logs/$i") checks)"
    grep '^testhost: .* took ' "$logs/$i" | sed 's/^/  /' || true
  else
    echo "FAIL: smoke test on ${dirs[$i]##*/}:" >&2
    sed 's/^/  /' "$logs/$i" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

# A slot refuses to boot on another image than the running slots': here a slot whose image is not
# the one the scripts make.
fake=$pool_dir/slot-98
mkdir -p "$fake/testhost"
printf 'image=/nonexistent/rootfs\n' >"$fake/testhost/instance.env"
refused=$("$tools/start" "$pool_dir" --slot 97 2>&1) && started=yes || started=no
rm -rf "$fake" "$pool_dir/slot-97"
[ $started = no ] || fail "slot 97 booted beside a slot on another image"
grep -q "slot 98 runs the image /nonexistent/rootfs" <<<"$refused" || fail "refusal without the reason: $refused"
echo "ok: no slot boots on another image than the running ones"

if [ ${#dirs[@]} -lt 2 ]; then
  echo "ok: a pool of one slot; nothing to isolate"
  exit 0
fi

# Guests do not reach each other, even when both route the other's address through their own
# link (this machine would then have to forward between the links); each does reach its own end
# of the link.
for i in "${!dirs[@]}"; do
  for j in "${!dirs[@]}"; do
    [ "$i" -lt "$j" ] || continue
    a=$(slot_var "${dirs[$i]}" QUARN_TESTHOST_SSH_HOST)
    b=$(slot_var "${dirs[$j]}" QUARN_TESTHOST_SSH_HOST)
    slot_ssh "${dirs[$i]}" "ip route add $b/32 via ${a%.2}.1"
    slot_ssh "${dirs[$j]}" "ip route add $a/32 via ${b%.2}.1"
    for pair in "$i $b ${a%.2}.1" "$j $a ${b%.2}.1"; do
      read -r k other own <<<"$pair"
      proxy=$(slot_var "${dirs[$k]}" QUARN_TESTHOST_APT_PROXY)
      got=$(slot_ssh "${dirs[$k]}" "
        timeout 5 bash -c 'exec 3<>/dev/tcp/$own/${proxy##*:}' && echo own-link
        timeout 5 bash -c 'exec 3<>/dev/tcp/$other/22' 2>/dev/null && echo other-guest
        true")
      [ "$got" = own-link ] || fail "${dirs[$k]##*/} reaching its own link and the guest at $other: '$got'"
    done
    slot_ssh "${dirs[$i]}" "ip route del $b/32"
    slot_ssh "${dirs[$j]}" "ip route del $a/32"
  done
done
echo "ok: no guest reaches another slot's guest"

# Stopping the last slot removes all of it and leaves the others running. The next test given
# that slot boots it again.
last=${dirs[-1]}
last_slot=${last##*/slot-}
netns=$(slot_var "$last" QUARN_TESTHOST_NETNS)
address=$(slot_var "$last" QUARN_TESTHOST_SSH_HOST)
"$tools/stop" "$pool_dir" --slot "$last_slot"
ip netns list | grep -qw "$netns" && fail "network namespace $netns left"
ip -o -4 addr show | grep -qF " ${address%.2}.1/" && fail "link address ${address%.2}.1 left"
grep -qF " $last/" /proc/self/mountinfo && fail "mounts under $last left"
[ ! -e "$last/testhost.env" ] || fail "$last/testhost.env left"
for dir in "${dirs[@]}"; do
  [ "$dir" != "$last" ] || continue
  [ "$(slot_ssh "$dir" echo up)" = up ] || fail "${dir##*/} stopped with ${last##*/}"
done
echo "ok: stopping ${last##*/} left nothing of it and the other slots running"
