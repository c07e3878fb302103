#!/usr/bin/env bash
# The hostile names of databases_hostile_names_hosttest.sh on the OpenRC kind of test host, where
# BusyBox's sh runs the logins and sudo, and the engines run from their init scripts.
set -euo pipefail
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/databases_hostile_names_hosttest.sh"
