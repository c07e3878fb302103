#!/usr/bin/env bash
# Root login turned off, locked out by a killed desktop, is put back by the server's own rollback
# within its window with the clock a day behind or ahead during the window, when the server
# restarts within the window, and when the connection drops during the proof with the desktop
# still there; then a port change keeps its port across a restart.
# (tests/support/rollback_matrix.py holds the rows; rollback_matrix_login_clock_openrc_hosttest.sh runs them on
# the OpenRC and BusyBox kind.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
exec bash "${QUARN_SOURCE_DIR:?}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from rollback_matrix import run
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
run("login", ["clock-behind", "clock-ahead", "restart", "dropped"])
PY
