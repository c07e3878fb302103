#!/bin/sh
# Makes, once per build folder, npm's global install of npm and pm2 from the npm registry (pure
# JavaScript, copied into test hosts that reach no registry), and prints its folder. Tests on
# other slots may ask at the same moment: one of them installs, the others wait for it.
set -eu
stage=${1:?the build folder}/pm2-stage
exec 9>"$stage.lock"
flock 9
if [ ! -f "$stage/lib/node_modules/pm2/package.json" ]; then
  rm -rf "$stage"
  npm install -g --prefix "$stage" npm@9.2.0 pm2@7.0.4 >"$stage.log" 2>&1 ||
    { cat "$stage.log" >&2; exit 1; }
fi
echo "$stage"
