#!/usr/bin/env bash
# Root login turned off, locked out by a killed desktop, is put back by the server's own rollback
# within its window with /etc/ssh, /var/lib/quarn or /run full, or /var/lib/quarn read-only, during the
# window; then a port change keeps its port across a restart.
# (tests/support/rollback_matrix.py holds the rows; rollback_matrix_login_disks_openrc_hosttest.sh runs them on
# the OpenRC and BusyBox kind.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
exec bash "${QUARN_SOURCE_DIR:?}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from rollback_matrix import run
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
run("login", ["etc-ssh-full", "var-lib-full", "run-full", "var-lib-read-only"])
PY
