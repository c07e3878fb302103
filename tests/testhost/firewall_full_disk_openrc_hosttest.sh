#!/usr/bin/env bash
# The firewall rollback on a full /var/lib/quarn and a marker far ahead, on the OpenRC and BusyBox
# kind of test host: the first cases of firewall_full_disk_hosttest.sh, with the timer a waiter.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/firewall_full_disk_hosttest.sh"
