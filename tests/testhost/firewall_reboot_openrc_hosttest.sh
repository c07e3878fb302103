#!/usr/bin/env bash
# A firewall rollback survives a restart on the OpenRC and BusyBox kind of test host: the cases of
# firewall_reboot_hosttest.sh, with the boot hook an OpenRC service and the timer a waiter whose
# process id a restart frees for others.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/firewall_reboot_hosttest.sh"
