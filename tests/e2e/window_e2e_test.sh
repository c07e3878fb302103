#!/usr/bin/env bash
# The real window under Xvfb, driven through WebKitWebDriver: a request from the page reaches the
# back end and its answer comes back; events reach the page (a second start's deep link, the
# close request); app_quit ends the program; a second start hands its link over and ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${QUARN_BINARY_DIR:?}/app/quarn
[ -x "$binary" ] || { echo "no $binary"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/data"
export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run"

xvfb-run -a -s "-screen 0 1400x900x24" python3 - "$binary" "$here" <<'PY'
import json, os, subprocess, sys, time
binary, here = sys.argv[1], sys.argv[2]
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until
from x11_close import close_window

# Records what reaches the page. The close request is kept from the page's frame, which would
# otherwise quit at once when nothing is at stake; the test answers it itself.
RECORD = """
window.__seen = [];
const page = window.__quarn_dispatch;
window.__quarn_dispatch = (m) => {
  window.__seen.push(m);
  if (!(m.kind === 'event' && m.event === 'quit-requested')) page(m);
};
"""

def post(session, request):
    session.script("window.webkit.messageHandlers.quarn.postMessage(arguments[0]); return null", json.dumps(request))

def seen(session, match):
    return [m for m in json.loads(session.script("return JSON.stringify(window.__seen)")) if match(m)]

def reply_to(session, request_id):
    return wait_until(lambda: seen(session, lambda m: m.get("kind") == "reply" and m.get("id") == request_id),
                      15, f"the reply to {request_id}")[0]

def event(session, name):
    return wait_until(lambda: seen(session, lambda m: m.get("kind") == "event" and m.get("event") == name),
                      15, f"the event {name}")[0]

def instance_running():
    lock = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.quarn.app.lock")
    return subprocess.run(["flock", "-n", lock, "true"]).returncode != 0

session = Session(binary)
try:
    session.wait_for_page()
    assert session.script("return document.title") == "Quarn"
    session.script(RECORD)

    cases = [
        ({"id": 9001, "cmd": "no_such_command", "args": {}}, False, "Command no_such_command not found"),
        ({"id": 9002, "cmd": "plugin:window|close", "args": {}}, False, "Command plugin:window|close not allowed by ACL"),
        ({"id": 9003, "cmd": "lock_state", "args": {}}, True, False),
    ]
    for request, ok, value in cases:
        post(session, request)
        got = reply_to(session, request["id"])
        assert (got["ok"], got["value"]) == (ok, value), (request, got)

    # The page stays on the app's origin, and its policy admits no fetch at all.
    session.script("location.href = 'https://example.com/'; return null")
    time.sleep(1)
    assert session.script("return location.href").startswith("quarn://app/")
    fetched = session.script("return fetch('/index.html').then(() => 'fetched', () => 'refused')")
    assert fetched == "refused", fetched

    # A second start hands its link to this instance and ends at once.
    second = subprocess.run([binary, "quarn://connect/abc"], timeout=20)
    assert second.returncode == 0, second.returncode
    link = event(session, "deep-link://new-url")
    assert link["payload"] == ["quarn://connect/abc"], link

    # Closing the window only asks the page; the window stays.
    wait_until(lambda: close_window("Quarn") > 0, 10, "the window")
    event(session, "quit-requested")
    assert session.script("return document.title") == "Quarn"
    assert instance_running()

    post(session, {"id": 9004, "cmd": "app_quit", "args": {}})
    wait_until(lambda: not instance_running(), 30, "the program to end")
finally:
    session.close()
print("window end to end: ok")
PY
