#!/usr/bin/env bash
# The Quick actions page in the real window under Xvfb against the isolated test host (see
# quick_window_e2e.py): the groups read from the host, a disk cleanup through its sheet, a host
# name change and the SSH login rules run to success, each checked on the host.
exec bash "$(dirname "$0")/testhost_window_run.sh" quick_window_e2e.py
