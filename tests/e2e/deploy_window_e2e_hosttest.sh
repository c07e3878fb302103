#!/usr/bin/env bash
# The Deploy page in the real window under Xvfb against the isolated test host (see
# deploy_window_e2e.py): a new SSH app saved, its key shown and authorised, and a deploy run
# through the page, checked with the checkout and status on the host.
exec bash "$(dirname "$0")/testhost_window_run.sh" deploy_window_e2e.py
