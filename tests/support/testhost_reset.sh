#!/usr/bin/env bash
# A host-test script's first step: the test host of its slot back to its image, unless with-slot
# gave the test a slot as first booted (QUARN_TESTHOST_FRESH=1), which is that image already.
# QUARN_TESTHOST_KIND in the environment chooses the kind of host, as for tools/testhost/reset.
#
#   bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  exec "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image
