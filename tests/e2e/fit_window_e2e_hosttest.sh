#!/usr/bin/env bash
# Every page of a server and each of its tabs fits a 1024x700 screen, in the real window under
# Xvfb against the isolated test host with its real content (see fit_window_e2e.py).
exec bash "$(dirname "$0")/testhost_window_run.sh" fit_window_e2e.py
