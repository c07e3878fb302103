#!/usr/bin/env bash
# The real window under Xvfb, driven through WebKitWebDriver against the loopback sshd: what a
# user does from the first start to quitting (see window_e2e.py). The program is the test build
# of the window (lock verdicts scripted); secrets go to a Secret Service of the test's own; the
# update feed is served over HTTPS on loopback with a CA and signing key made here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
env_file=${QUARN_TEST_ENV_DIR:?}/loopback.env
[ -f "$env_file" ] || { echo "no $env_file"; exit 1; }

work=$(mktemp -d)
feed_pid=
cleanup() {
  [ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
make_window_folders "$work"
# No automatic update check: the test asks for one itself.
echo '{"autoDownloadUpdates": false}' > "$work/data/settings.json"
mkdir -p "$work/feed/www"

# The feed offers 9.9.9, signed with a key made for this run.
(
  cd "$work/feed"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=quarn-test-ca -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile ext.cnf -out server.pem 2>/dev/null
  minisign -G -W -p update.pub -s update.key >/dev/null
  echo "package 9.9.9" > www/quarn_9.9.9_amd64.deb
  minisign -S -s update.key -m www/quarn_9.9.9_amd64.deb >/dev/null
)
python3 "$here/../app/https_feed_server.py" "$work/feed/www" "$work/feed/server.pem" \
  "$work/feed/server.key" "$work/feed/port" &
feed_pid=$!
for _ in $(seq 100); do [ -f "$work/feed/port" ] && break; sleep 0.1; done
feed="https://127.0.0.1:$(cat "$work/feed/port")"
python3 - "$work/feed/www" "$feed" <<'PY'
import json, sys
www, feed = sys.argv[1:]
signature = open(f"{www}/quarn_9.9.9_amd64.deb.minisig").read()
package = {"url": f"{feed}/quarn_9.9.9_amd64.deb", "signature": signature}
json.dump({"version": "9.9.9", "notes": "Faster terminals", "pub_date": "2025-01-02T03:04:05Z",
           "platforms": {"linux-x86_64": package, "linux-aarch64": package}},
          open(f"{www}/latest.json", "w"))
PY

# The update check asks the feed made here.
export QUARN_UPDATE_URL="$feed/latest.json" QUARN_UPDATE_CA_FILE="$work/feed/ca.pem"
QUARN_UPDATE_PUBKEY=$(base64 -w0 "$work/feed/update.pub")
export QUARN_UPDATE_PUBKEY
# The lock's first prompt is cancelled, the second verified; later ones are cancelled until the
# test writes a verdict into the file.
export QUARN_E2E_VERDICTS=cancelled,verified QUARN_E2E_VERDICTS_FILE="$work/verdicts"
# Server pages start with their snippets panel shown.
export QUARN_E2E_ROUTE=snippets

# On failure the program's own output, the driver's requests and the sshd's log are shown (the
# python traceback is on stderr already).
if ! "$scripts/with-keyring" "$scripts/with-xvfb" 1400x900x24 python3 "$here/window_e2e.py" \
  "$binary" "$env_file" "$work/program.log" "$work/trace.log"; then
  echo "---- the program's output (and WebKitWebDriver's) ----"
  cat "$work/program.log" 2>/dev/null
  echo "---- the test's last WebDriver requests ----"
  tail -n 150 "$work/trace.log" 2>/dev/null
  echo "---- the test sshd's log (what it saw of the connections) ----"
  tail -n 60 "$QUARN_TEST_ENV_DIR/loopback/target/sshd.log" 2>/dev/null
  exit 1
fi
