#!/usr/bin/env bash
# A locked-out guarded ufw enable is restored by the server on time, and its watch says so, with
# /etc/ssh, /var/lib/quarn or /run full, /var/lib/quarn read-only, the clock a day behind or ahead,
# the server restarted, the connection dropped or the desktop killed during its check; then a port
# change keeps its port across a restart.
# (tests/support/rollback_matrix.py holds the rows; rollback_matrix_firewall_openrc_hosttest.sh runs them on
# the OpenRC and BusyBox kind.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
exec bash "${QUARN_SOURCE_DIR:?}/tests/support/run_ipc_checks.sh" <<'PY'
from rollback_matrix import run
run("firewall", ["etc-ssh-full", "var-lib-full", "run-full", "var-lib-read-only", "clock-behind", "clock-ahead",
                  "restart", "dropped", "killed"])
PY
