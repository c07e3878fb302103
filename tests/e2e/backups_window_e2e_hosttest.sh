#!/usr/bin/env bash
# The Backups page in the real window under Xvfb against the isolated test host (see
# backups_window_e2e.py): a new folder plan created, run from "Run now" and its archive downloaded
# into the download folder, checked with the host's copy.
exec bash "$(dirname "$0")/testhost_window_run.sh" backups_window_e2e.py
