#!/usr/bin/env bash
# The Cron jobs page in the real window under Xvfb against the isolated test host (see
# cron_window_e2e.py): jobs added, switched, run, edited as text and deleted through the page,
# each checked with the host's own crontab.
exec bash "$(dirname "$0")/testhost_window_run.sh" cron_window_e2e.py
