#!/usr/bin/env bash
# scripts/setup checks what it is asked before it installs anything: a target that the Makefile
# lacks is refused with the list of targets, and a target that runs as root is refused to another
# user; a good one installs and runs make. Run in a copy of the set-up and the Makefile, with an
# install-deps stand-in that logs its run.
set -euo pipefail
source_dir=${QUARN_SOURCE_DIR:?}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
chmod 755 "$tree"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$tree/scripts"
cp "$source_dir/scripts/setup" "$source_dir/Makefile" "$tree/"
mv "$tree/setup" "$tree/scripts/"
printf '#!/bin/sh\necho installed >>"$(dirname "$0")/../calls"\n' >"$tree/scripts/install-deps"
touch "$tree/calls"
chmod 666 "$tree/calls"

# Runs the set-up as the user named (root or nobody); prints its status, its output and the log.
# Run as make's child (CTest under make test), make would count the set-up's make as a sub-make and
# print its directory around the list; the set-up is started here as a user starts it.
unset MAKEFLAGS MAKELEVEL MFLAGS
setup() {
  local as=$1 status=0 said
  shift
  : >"$tree/calls"
  if [ "$as" = root ]; then
    said=$(bash "$tree/scripts/setup" "$@" 2>&1) || status=$?
  else
    said=$(setpriv --reuid=65534 --regid=65534 --clear-groups bash "$tree/scripts/setup" "$@" 2>&1) || status=$?
  fi
  printf 'status %s\n%s\n%s' "$status" "$said" "$(cat "$tree/calls")"
}

got=$(setup root frobnicate)
case $got in
  "status 2"$'\n''setup: there is no target "frobnicate".'$'\n''usage: bash scripts/setup TARGET... [NAME=VALUE...], with these targets:'$'\n''  all: '*$'\n''  run: build and run the application'*$'\n''  test: '*) ;;
  *) fail "a wrong target: $got" ;;
esac
[[ $got != *installed* ]] || fail "a wrong target installed the packages"
got=$(setup root run frobnicate JOBS=2)
[[ $got == "status 2"$'\n''setup: there is no target "frobnicate".'* && $got != *installed* ]] ||
  fail "a wrong target after a good one: $got"
echo "ok: a wrong target is refused before any install, with the list"

got=$(setup nobody test JOBS=2)
[ "$got" = "status 2"$'\n'"setup: make test runs as root (its test servers and test host need it): sudo bash scripts/setup test JOBS=2" ] ||
  fail "make test as another user: $got"
echo "ok: make test is refused to a user other than root before any install"

# make help lists each target in a line of its own; the set-up runs it after the install.
got=$(setup nobody help JOBS=2)
case $got in
  "status 0"$'\n''make all: '*$'\n''make help: list the targets'$'\n'*$'\n''make test: '*'(as root)'$'\n'*$'\n''installed') ;;
  *) fail "make help through the set-up: $got" ;;
esac
[ "$(grep -c '^make [a-z-]*: ' <<<"$got")" = "$(grep -c '^[a-z-]*:.*## ' "$tree/Makefile")" ] ||
  fail "make help does not list every target in a line: $got"
echo "ok: a good target installs and runs make; make help lists the targets"
