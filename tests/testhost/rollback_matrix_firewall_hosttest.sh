#!/usr/bin/env bash
# A locked-out guarded ufw enable is restored by the server on time, and its watch says so, with
# /etc/ssh or /run full, /var/lib/quarn read-only, the clock a day behind or ahead, or the
# connection dropped during its check (and, on the OpenRC kind, the desktop killed); then a port
# change keeps its port across a restart.
# (tests/support/rollback_matrix.py holds the rows; rollback_matrix_firewall_openrc_hosttest.sh runs them on
# the OpenRC and BusyBox kind.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
exec bash "${QUARN_SOURCE_DIR:?}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from rollback_matrix import run
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
run("firewall", ["etc-ssh-full", "run-full", "var-lib-read-only", "clock-behind", "clock-ahead", "dropped"]
    + (["killed"] if openrc else []))
PY
