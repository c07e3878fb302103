#!/usr/bin/env bash
# The rows of rollback_matrix_login_clock_hosttest.sh on the OpenRC and BusyBox kind of test host.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/rollback_matrix_login_clock_hosttest.sh"
