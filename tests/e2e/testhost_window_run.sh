#!/usr/bin/env bash
# Runs one page's window test (the Python script named as the argument, beside this file) in the
# real window under Xvfb against the isolated test host, as first booted, with a data folder of
# its own. QUARN_E2E_KEEP=DIR keeps the run's files of a failed run there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
test_script=${1:?the window test script}
binary=${QUARN_BINARY_DIR:?}/tests/quarn-e2e-window
envdir=${QUARN_TEST_ENV_DIR:?}
[ -x "$binary" ] || { echo "no $binary"; exit 1; }
[ -f "$envdir/testhost.env" ] || { echo "no $envdir/testhost.env"; exit 1; }
# The page is checked against the host as first booted.
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/data" "$work/home"
export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
export QUARN_UPDATE_URL=https://127.0.0.1:9/latest.json
# Accelerated compositing through Xvfb holds the window's main thread in X round trips (see
# files_window_e2e_itest.sh); the page draws the same without it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export E2E_WORK="$work"
status=0
"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/$test_script" "$binary" || status=$?
if [ "$status" -ne 0 ] && [ -n "${QUARN_E2E_KEEP:-}" ]; then
  cp -r "$work" "$QUARN_E2E_KEEP" && echo "kept the run's files in $QUARN_E2E_KEEP"
fi
exit "$status"
