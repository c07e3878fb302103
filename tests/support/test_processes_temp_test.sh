#!/usr/bin/env bash
# A test process leaves nothing in the temporary folder: each test binary, started as CTest starts
# it before every test to list them (its set-up is the same as for a run), is given an empty folder
# of its own as TMPDIR, which must be empty again once it has ended.
set -euo pipefail
build=${QUARN_BINARY_DIR:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for binary in quarn_unit_tests quarn_loopback_tests quarn_host_tests; do
  path=$build/tests/$binary
  [ -x "$path" ] || continue
  mkdir "$tmp/t"
  # The user's own data folder is not set in a test run: the process picks one of its own.
  env -u QUARN_DATA_DIR TMPDIR="$tmp/t" "$path" --gtest_list_tests >/dev/null
  left=$(ls -A "$tmp/t")
  if [ -n "$left" ]; then
    echo "FAIL: $binary left in its temporary folder: $left"
    status=1
  fi
  rm -rf "$tmp/t"
done
exit $status
