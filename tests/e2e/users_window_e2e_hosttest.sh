#!/usr/bin/env bash
# The Users page in the real window under Xvfb against the isolated test host (see
# users_window_e2e.py): a user created, given a key and deleted through the page, each step
# checked with the host's own account files.
exec bash "$(dirname "$0")/testhost_window_run.sh" users_window_e2e.py
