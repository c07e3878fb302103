#!/usr/bin/env bash
# The Databases page in the real window under Xvfb against the isolated test host (see
# databases_window_e2e.py): detection and tabs, a database created with its user, grant, revoke
# and drop, the tunnel, the journal, a dump downloaded and restored, a broken configuration restored,
# Redis's settings, the administrator sign-in, and a login without sudo.
exec bash "$(dirname "$0")/testhost_window_run.sh" databases_window_e2e.py
