#!/usr/bin/env bash
# Runs the Python checks given on standard input against the loopback test servers, or the
# test host of a host test's slot, through quarn-ipc: in a temporary folder $WORK (with home/, data/ and the folders named as arguments,
# removed at the end), HOME=$WORK/home, on a private D-Bus session with an unlocked gnome-keyring
# as the Secret Service. The checks import ipc_driver.
#
#   bash tests/support/run_ipc_checks.sh [folder under $WORK]... <<'PY'
#   from ipc_driver import Checks, QuarnIpc, loopback_env
#   ...
#   PY
set -euo pipefail

envdir=${QUARN_TEST_ENV_DIR:?QUARN_TEST_ENV_DIR is not set}
ipc=${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}/tools/quarn-ipc
[ -f "$envdir/loopback.env" ] || [ -f "$envdir/testhost.env" ] ||
  { echo "FAIL: neither loopback.env nor testhost.env is in $envdir"; exit 1; }
[ -x "$ipc" ] || { echo "FAIL: $ipc is not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
for folder in "$@"; do mkdir -p "$work/$folder"; done
cat > "$work/checks.py"

source_dir=${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}
HOME="$work/home" WORK="$work" PYTHONPATH="$source_dir/tests/support" \
  "$source_dir/scripts/with-keyring" /usr/bin/python3 "$work/checks.py"
