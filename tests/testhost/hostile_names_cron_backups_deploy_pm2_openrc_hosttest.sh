#!/usr/bin/env bash
# The hostile names of cron.d files and their commands, backup plans and their folders, deploy
# apps and their commits, and PM2 apps (the host tests of tests/app) on the OpenRC kind of test
# host, where BusyBox's sh runs the logins and its find, stat, tar, base64 and crontab read the
# names. Each test returns the host to this kind's image before it starts.
set -euo pipefail
export QUARN_TESTHOST_KIND=openrc
tests=(HostileNamesTestHost.CronDFilesAndTheirCommands BackupsTestHost.HostileNamesOfPlansAndFolders
       DeployTestHost.HostileNamesOfAppsAndCommits Pm2TestHost.HostileAppNames)
filter=$(IFS=:; printf '%s' "${tests[*]}")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}/tests/quarn_host_tests" --gtest_filter="$filter" 2>&1 |
  tee "$out" || status=$?
# A test renamed away from the filter would pass unseen: each one has to have run and passed.
for t in "${tests[@]}"; do
  grep -qxF "[       OK ] $t" <(sed 's/ ([0-9]* ms)$//' "$out") || { echo "FAIL: $t did not pass"; status=1; }
done
exit "$status"
