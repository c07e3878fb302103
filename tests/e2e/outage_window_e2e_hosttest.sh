#!/usr/bin/env bash
# A server's pages through an outage longer than one reconnect attempt, in the real window under
# Xvfb against the isolated test host (see outage_window_e2e.py).
exec bash "$(dirname "$0")/testhost_window_run.sh" outage_window_e2e.py
