#!/usr/bin/env bash
# The Docker page in the real window under Xvfb against the isolated test host (see
# docker_window_e2e.py): the not-installed screen of the bare host, then a container run from the
# form (its preview checked), listed, opened with its logs, stopped and started, renamed, given a
# shell and removed; images, volumes and networks, the clean-up dialog, a container update and a
# Compose project saved, applied and taken down, each checked with the host's own docker. With
# SHOT_DIR set, the screens are also taken as PNGs into that folder.
# Later host tests expect the bare image (no Docker): the host is returned to it at the end.
# Booted so that containers can run inside the guest.
QUARN_TESTHOST_CONTAINERS=1 "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image
status=0
QUARN_TESTHOST_FRESH=1 bash "$(dirname "$0")/testhost_window_run.sh" docker_window_e2e.py || status=$?
"${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image || status=1
exit "$status"
