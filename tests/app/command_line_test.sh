#!/usr/bin/env bash
# `quarn --version` and `quarn --help` answer on a terminal without a display, and touch neither
# the single instance nor the data folder.
set -euo pipefail
binary=${QUARN_BINARY_DIR:?}/app/quarn
source_dir=${QUARN_SOURCE_DIR:?}
[ -x "$binary" ] || { echo "no $binary"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

failed=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got [$2], expected [$3]"; failed=1; fi
}
version=$(sed -n 's/^project(quarn VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/run" QUARN_DATA_DIR="$work/data" \
    "$binary" "$@" 2>"$work/stderr"
}
for flag in --version -V; do
  check "$flag prints the version" "$(run "$flag"; echo "status $?")" "$(printf 'quarn %s\nstatus 0' "$version")"
  check "$flag writes no error" "$(cat "$work/stderr")" ""
done
for flag in --help -h; do
  out=$(run "$flag"; echo "status $?")
  check "$flag prints the usage" "$(head -n 1 <<<"$out")" "Usage: quarn [LINK]"
  check "$flag ends with status 0" "$(tail -n 1 <<<"$out")" "status 0"
  check "$flag writes no error" "$(cat "$work/stderr")" ""
done
check "nothing was made in the run or data folders" "$(ls -A "$work/run"; ls -A "$work" | grep -c data)" "0"
exit $failed
