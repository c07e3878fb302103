#!/usr/bin/env bash
# The SSH login change across a restart on the OpenRC and BusyBox kind of test host: the case of
# quick_ssh_reboot_hosttest.sh, with the boot hook an OpenRC service before sshd's init script.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/quick_ssh_reboot_hosttest.sh"
