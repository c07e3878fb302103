#!/usr/bin/env bash
# Runs one page's window test (the Python script named as the argument, beside this file) in the
# real window under Xvfb against the isolated test host, as first booted, with a data folder of
# its own. QUARN_E2E_KEEP=DIR keeps the run's files of a failed run there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_script=${1:?the window test script}
# shellcheck source=window_env.sh
. "$here/window_env.sh"
envdir=${QUARN_TEST_ENV_DIR:?}
[ -f "$envdir/testhost.env" ] || { echo "no $envdir/testhost.env"; exit 1; }
# The page is checked against the host as first booted.
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_window_folders "$work"
export E2E_WORK="$work"
status=0
"$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/$test_script" "$binary" || status=$?
if [ "$status" -ne 0 ] && [ -n "${QUARN_E2E_KEEP:-}" ]; then
  cp -r "$work" "$QUARN_E2E_KEEP" && echo "kept the run's files in $QUARN_E2E_KEEP"
fi
exit "$status"
