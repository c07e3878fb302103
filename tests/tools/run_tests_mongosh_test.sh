#!/usr/bin/env bash
# scripts/run-tests installs the MongoDB shell (tests/mongosh) with npm ci only when its lock file
# is newer than what npm installed, so that a run after the first needs no npm registry; a first
# run without the registry says why the database tests will fail. Run in a copy of the scripts it
# needs, with npm and ctest stand-ins on the PATH that log their calls (npm fails while NPM_FAILS
# is set, as without a registry; otherwise it writes npm's record of what it installed).
set -euo pipefail
source_dir=${QUARN_SOURCE_DIR:?}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$tree/scripts" "$tree/tools" "$tree/tests/mongosh" "$tree/build" "$tree/bin"
cp "$source_dir/scripts/run-tests" "$tree/scripts/"
cp "$source_dir/tools/check-devices" "$tree/tools/"
touch -d '1 hour ago' "$tree/tests/mongosh/package-lock.json"
cat >"$tree/bin/npm" <<'STUB'
#!/bin/sh
echo "npm $*" >>"$CALLS"
[ -z "${NPM_FAILS:-}" ] || { echo "npm error code EAI_AGAIN" >&2; exit 1; }
mkdir -p node_modules && : >node_modules/.package-lock.json
STUB
printf '#!/bin/sh\necho "ctest" >>"$CALLS"\n' >"$tree/bin/ctest"
chmod 755 "$tree/bin/npm" "$tree/bin/ctest"

# Runs run-tests in the copy; prints its status, its standard error and the calls of the stand-ins.
run() {
  local status=0 said
  : >"$tree/calls"
  said=$(cd "$tree" && CALLS=$tree/calls PATH=$tree/bin:$PATH bash scripts/run-tests build 1 2>&1 >/dev/null) || status=$?
  printf 'status %s\n%s%s' "$status" "${said:+$said$'\n'}" "$(cat "$tree/calls")"
}
sentence="run-tests: npm ci could not install the MongoDB shell in tests/mongosh (it needs the npm registry once, at the first run and after its lock file changes): the database tests that run it fail."

got=$(NPM_FAILS=1 run)
[ "$got" = "status 1"$'\n'"npm error code EAI_AGAIN"$'\n'"$sentence"$'\n'"npm ci --ignore-scripts --no-audit --no-fund"$'\n'"ctest" ] ||
  fail "a first run without the registry: $got"
echo "ok: a first run without the registry says why and runs the tests"
got=$(run)
[ "$got" = $'status 0\nnpm ci --ignore-scripts --no-audit --no-fund\nctest' ] || fail "a first run with the registry: $got"
got=$(NPM_FAILS=1 run)
[ "$got" = $'status 0\nctest' ] || fail "a second run without the registry: $got"
echo "ok: a second run needs no registry"
touch "$tree/tests/mongosh/package-lock.json"
got=$(run)
[ "$got" = $'status 0\nnpm ci --ignore-scripts --no-audit --no-fund\nctest' ] || fail "a run after the lock changed: $got"
echo "ok: a changed lock installs again"
