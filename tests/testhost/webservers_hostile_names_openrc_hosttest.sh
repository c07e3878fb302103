#!/usr/bin/env bash
# The hostile names of webservers_hostile_names_hosttest.sh on the OpenRC kind of test host, where
# BusyBox's sh runs the logins and its find, grep, readlink, test and base64 read the names.
set -euo pipefail
exec bash "${QUARN_SOURCE_DIR:?}/tests/testhost/webservers_hostile_names_hosttest.sh"
