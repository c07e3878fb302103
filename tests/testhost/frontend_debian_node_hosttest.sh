#!/usr/bin/env bash
# The front end builds with the Node.js that the set-up gives a fresh Debian 12: in a test host
# (a Debian 12 without npm; its image carries Debian's nodejs for the runtime tests),
# scripts/install-deps installs Debian's nodejs and npm through the apt proxy, and with this tree's ui/ (its node_modules copied in: the guest reaches no npm
# registry) the build and the front end's test runner work there. A Node.js older than the front
# end needs stops the set-up with one sentence naming the version needed.
set -euo pipefail
envdir=${QUARN_TEST_ENV_DIR:?}
source_dir=${QUARN_SOURCE_DIR:?}
set -a
# shellcheck disable=SC1091
source "$envdir/testhost.env"
set +a

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

ssh_opts=(-o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes
  -o "UserKnownHostsFile=$QUARN_TESTHOST_KNOWN_HOSTS" -o ConnectTimeout=10 -o LogLevel=ERROR
  -p "$QUARN_TESTHOST_SSH_PORT" -i "$QUARN_TESTHOST_KEY")
root() { ssh "${ssh_opts[@]}" "$QUARN_TESTHOST_ROOT_USER@$QUARN_TESTHOST_SSH_HOST" "$@"; }

[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] || "$source_dir/tools/testhost/reset" "$envdir" --image
root 'command -v npm' && fail "the fresh test host already has npm"

# The set-up script as it is, with a package list of its own: the rest of the real list (the
# compilers, WebKit) does not change what the front end's build meets, and make shows the list
# is read. Beside it the front end's files as this tree has them (with the tests' fixtures, which
# the test runner reads), less a build output that would hide a failed build.
# They go to a tmpfs of their own: tar, extracting a large tree onto the guest's overlay, at times
# takes its folders for renamed ones and fails.
work=/root/quarn-frontend
root "mkdir -p $work && mount -t tmpfs -o size=1g,mode=0700 quarn-frontend $work"
trap 'root "umount $work; rmdir $work" || true' EXIT
tar -C "$source_dir" -cf - --exclude=ui/dist scripts/install-deps tests/fixtures ui | root "tar -C $work -xf -"
root "printf 'make\n' > $work/scripts/packages.txt"
root "bash $work/scripts/install-deps" || fail "install-deps failed"
version=$(root 'node --version')
case $version in
  v18.*) echo "ok: install-deps installed Debian 12's Node.js $version" ;;
  *) fail "Debian 12's Node.js is 18, the guest has: $version" ;;
esac
root 'command -v make npm >/dev/null' || fail "make or npm is missing after install-deps"

# An older Node.js that the user installed, first on the PATH, stops the set-up with one sentence.
root "mkdir -p $work/old && printf '#!/bin/sh\necho v16.20.2\n' > $work/old/node && chmod 755 $work/old/node"
if said=$(root "PATH=$work/old:\$PATH bash $work/scripts/install-deps" 2>&1); then
  fail "install-deps accepted Node.js v16.20.2"
fi
want="install-deps: the front end needs Node.js 18 or later; this machine's node is v16.20.2 ($work/old/node)."
[ "$said" = "$want" ] || fail "the too old Node.js: expected '$want', got '$said'"
echo "ok: an older Node.js stops the set-up with: $said"

if ! out=$(root "cd $work/ui && npm run build 2>&1"); then
  fail "npm run build failed with Node.js $version: $(printf '%s' "$out" | tail -n 20)"
fi
root "test -s $work/ui/dist/index.html" || fail "the build wrote no index.html"
echo "ok: npm run build with Node.js $version"
# The runner starts with jsdom and reads a captured fixture; the whole suite runs on this machine.
if ! out=$(root "cd $work/ui && npx vitest run src/pages/certificates/cert_view.test.ts src/frame/Frame.test.tsx 2>&1"); then
  fail "vitest failed with Node.js $version: $(printf '%s' "$out" | tail -n 30)"
fi
echo "ok: vitest runs with Node.js $version"
