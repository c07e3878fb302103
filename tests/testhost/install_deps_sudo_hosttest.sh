#!/usr/bin/env bash
# The set-up as a sudo user in a terminal, as a standard Debian 12 has it (whiptail installed):
# scripts/install-deps, run by a NOPASSWD sudo user under `script` (a terminal of its own), installs
# a package that asks a debconf question (apt-cacher-ng's "Allow HTTP tunnels") through sudo without
# a dialog that waits for an answer nobody sees.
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
user=$QUARN_TESTHOST_NOPASSWD_USER
as_user() { ssh "${ssh_opts[@]}" "$user@$QUARN_TESTHOST_SSH_HOST" "$@"; }
installed() { root "dpkg-query -W -f='\${Status}' $1 2>/dev/null | grep -q 'install ok installed'"; }

[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] || "$source_dir/tools/testhost/reset" "$envdir" --image
installed apt-cacher-ng && fail "the fresh test host already has apt-cacher-ng"
# whiptail is what makes debconf ask in a dialog; the image lacks it, a standard Debian 12 has it.
root 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq whiptail >/dev/null' ||
  fail "whiptail could not be installed"

# The set-up script as it is, with a package list of one package that asks a question, and an npm
# of its own first on the PATH (the front end's Node.js is not what this test is about).
work=/home/$user/quarn-setup
tar -C "$source_dir" -cf - scripts/install-deps | as_user "mkdir -p $work && tar -C $work -xf -"
as_user "printf 'apt-cacher-ng\n' > $work/scripts/packages.txt && mkdir -p $work/bin &&
  printf '#!/bin/sh\n' > $work/bin/npm && chmod 755 $work/bin/npm"
# A dialog waiting for its answer shows as the time limit's end (status 124).
started=$(date +%s)
status=0
said=$(as_user "cd $work && TERM=xterm timeout 180 script -qec 'PATH=$work/bin:\$PATH bash scripts/install-deps' /dev/null" \
  </dev/null 2>&1) || status=$?
[ "$status" = 0 ] || fail "install-deps as $user ended with status $status (124: it waited on a question): $(printf '%s' "$said" | tail -c 2000)"
installed apt-cacher-ng || fail "install-deps ended but apt-cacher-ng is not installed: $said"
echo "ok: install-deps as the sudo user $user in a terminal installed apt-cacher-ng in $(($(date +%s) - started)) s without a question"
