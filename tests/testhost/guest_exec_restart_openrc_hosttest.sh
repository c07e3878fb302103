#!/usr/bin/env bash
# guest_exec_restart_hosttest.sh on the OpenRC and BusyBox kind of test host, where sysvinit's
# killall5 stops every process before its last kill.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/guest_exec_restart_hosttest.sh"
