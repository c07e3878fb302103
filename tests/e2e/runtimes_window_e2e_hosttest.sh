#!/usr/bin/env bash
# The Runtimes page and the PM2 tab in the real window under Xvfb against the isolated test host
# (see runtimes_window_e2e.py): a Node.js build installed from a stand-in download site and made
# the default, a PHP module switched, a PM2 app started and its log followed, the overview's PM2
# tile opening the tab. With SHOT_DIR set, the screens are also taken as PNGs into that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
E2E_PM2_STAGE=$(sh "$here/../support/pm2_stage.sh" "${QUARN_BINARY_DIR:?}")
export E2E_PM2_STAGE
exec bash "$here/testhost_window_run.sh" runtimes_window_e2e.py
