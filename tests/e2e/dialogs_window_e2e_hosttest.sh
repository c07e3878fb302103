#!/usr/bin/env bash
# Dialogs hold the keyboard in the real window under Xvfb against the isolated test host (see
# dialogs_window_e2e.py): Tab and Shift+Tab stay inside, Escape closes from every kind of control,
# Enter in a one-line field submits.
exec bash "$(dirname "$0")/testhost_window_run.sh" dialogs_window_e2e.py
