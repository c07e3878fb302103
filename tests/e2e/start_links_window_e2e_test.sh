#!/usr/bin/env bash
# Links handed over by later starts while the first instance is still starting are not lost: one
# handed over as soon as the program runs (before its page has loaded) and one while the page
# waits on the confirmation of a start link (a tunnel's) both run, after it and in order.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_window_folders "$work"
# A server that refuses at once, and a tunnel of it that a link may start.
cat > "$work/data/servers.json" <<'JSON'
[{"id": "s1", "name": "web", "host": "127.0.0.1", "port": 1, "username": "deploy", "authMethod": "SSH Agent"}]
JSON
cat > "$work/data/tunnels.json" <<'JSON'
[{"id": "t1", "name": "db", "serverId": "s1", "kind": "Local", "localPort": 15432, "remotePort": 0,
  "targetHost": "127.0.0.1", "targetPort": 5432, "autoStart": false}]
JSON

"$scripts/with-xvfb" 1280x820x24 python3 - "$binary" "$here" "$work" <<'PY'
import os, subprocess, sys
binary, here, work = sys.argv[1:4]
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until
from x11_window import KEY_ESCAPE, press_key, window_shown

QUESTION = "Start the tunnel “db”?"


def hand_over(link):
    later = subprocess.run([binary, link], timeout=120, capture_output=True, text=True)
    assert later.returncode == 0, (link, later.returncode, later.stdout, later.stderr)


session = Session(binary, output=os.path.join(work, "window.log"), args=["quarn://tunnel/start/db"])
try:
    # The program runs; its page may not even have loaded yet.
    hand_over("quarn://open/web")
    wait_until(lambda: window_shown(QUESTION), 60, "the tunnel's question")
    hand_over("quarn://page/alerts")
    press_key(QUESTION, KEY_ESCAPE)
    wait_until(lambda: not window_shown(QUESTION), 20, "the question to close")
    state = ("return [document.querySelector('.topbar-nav.on')?.textContent ?? null,"
             " [...document.querySelectorAll('[role=tab]')].map((t) => t.title)]")
    try:
        wait_until(lambda: session.script(state) == ["Alerts", ["deploy@127.0.0.1"]], 30,
                   "the server's tab and then the Alerts page")
    except AssertionError as failure:
        raise AssertionError(f"{failure}; the page shows {session.script(state)}") from None
except BaseException:
    print("---- the driver's and the program's output ----\n" + open(os.path.join(work, "window.log")).read(), file=sys.stderr)
    raise
finally:
    session.close()
print("links handed over during start-up: ok")
PY
