#!/usr/bin/env bash
# A port change whose new port is dropped keeps the old port and leaves the configuration as
# before with /etc/ssh, /var/lib/quarn or /run full or /var/lib/quarn read-only during its proof,
# the clock a day behind or ahead, the server restarted, the arm stopped by its time limit (a fail2ban-client
# that hangs when asked for its ignore list), the connection dropped or the desktop killed; then a
# login change keeps its settings across a restart.
# (tests/support/rollback_matrix.py holds the rows; rollback_matrix_port_openrc_hosttest.sh runs them on
# the OpenRC and BusyBox kind.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
exec bash "${QUARN_SOURCE_DIR:?}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from rollback_matrix import run
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
run("port", ["etc-ssh-full", "var-lib-full", "run-full", "var-lib-read-only", "clock-behind",
              "clock-ahead", "restart", "arm-stopped", "dropped", "killed"])
PY
