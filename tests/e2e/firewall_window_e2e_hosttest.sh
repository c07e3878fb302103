#!/usr/bin/env bash
# The Firewall page in the real window under Xvfb against the isolated test host (see
# firewall_window_e2e.py): the lock-out dialog and its "Allow SSH first", a guarded enable that
# ends verified, a rule added and deleted, a ban and unban on the fail2ban tab, the raw rules.
exec bash "$(dirname "$0")/testhost_window_run.sh" firewall_window_e2e.py
