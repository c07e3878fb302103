#!/usr/bin/env bash
# The Quick actions page in the real window under Xvfb against the isolated test host (see
# quick_window_e2e.py): the groups read from the host, a disk cleanup through its sheet, and a
# host name change, each checked on the host.
exec bash "$(dirname "$0")/testhost_window_run.sh" quick_window_e2e.py
