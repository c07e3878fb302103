#!/usr/bin/env bash
# The Database Client page in the real window under Xvfb against the isolated test host (see
# dbclient_window_e2e.py): the server added through its form, the probe's suggestions, a SQL tab,
# a table's cell edited and saved, a kept session's transaction committed, a 100,000-row result,
# and a Redis key and console command.
exec bash "$(dirname "$0")/testhost_window_run.sh" dbclient_window_e2e.py
