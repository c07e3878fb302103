#!/usr/bin/env bash
# The rollbacks of the changes that can cut SSH on the OpenRC and BusyBox kind of test host: the
# cases of ssh_change_rollbacks_hosttest.sh.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/ssh_change_rollbacks_hosttest.sh"
