#!/usr/bin/env bash
# A start whose namespace cannot be added under the machine-wide network lock fails, rather than
# hanging for ever: its EXIT trap's teardown takes that lock again, and the start must have let it
# go first (otherwise every test host of the machine waits behind it).
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin"
cat >"$dir/bin/ip" <<'EOF'
#!/bin/sh
[ "$1 $2" = "netns add" ] && { echo "Cannot create namespace file \"/run/netns/x\": File exists" >&2; exit 1; }
exit 0
EOF
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/mountpoint"
chmod +x "$dir/bin/ip" "$dir/bin/mountpoint"

PATH=$dir/bin:$PATH timeout 10 bash -c '
  set -euo pipefail
  die() { echo "$*" >&2; exit 1; }
  envdir=$1/env
  source "$2/tools/testhost/machine.sh"
  net_registry=$1/registry
  netns=x veth=v host_ip=10.213.9.1 guest_ip=10.213.9.2
  trap remove_network EXIT
  make_network
' run "$dir" "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}" 2>"$dir/err"
status=$?
if [ "$status" = 124 ]; then
  echo "FAIL: the failed start still waits on the network lock"; exit 1
elif [ "$status" = 0 ]; then
  echo "FAIL: the start went on without its namespace"; exit 1
elif ! grep -q "could not add the network namespace x" "$dir/err"; then
  echo "FAIL: no sentence for the failed namespace:"; cat "$dir/err"; exit 1
fi
echo "PASS: the failed start ends (status $status) and lets the lock go"
