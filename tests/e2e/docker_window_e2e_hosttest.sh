#!/usr/bin/env bash
# The Docker page in the real window under Xvfb against the isolated test host (see
# docker_window_e2e.py): the not-installed screen of the bare host, then a container run from the
# form (its preview checked), listed, opened with its logs, stopped and started, renamed, given a
# shell and removed, each checked with the host's own docker. With SHOT_DIR set, the screens are
# also taken as PNGs into that folder.
exec bash "$(dirname "$0")/testhost_window_run.sh" docker_window_e2e.py
