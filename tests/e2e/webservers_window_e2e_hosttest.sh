#!/usr/bin/env bash
# The Web server page in the real window under Xvfb against the isolated test host (see
# webservers_window_e2e.py): service actions, the port take-over, a site's life and a broken
# configuration restored, each checked on the host itself.
exec bash "$(dirname "$0")/testhost_window_run.sh" webservers_window_e2e.py
