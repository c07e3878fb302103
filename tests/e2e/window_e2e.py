"""The window end to end, as a user goes through it (run by window_e2e_itest.sh):

1. the top bar drags the window;
2. the bridge: a request from the page reaches the back end and its answer comes back, names
   and origins are checked, the page stays on its origin, a second start hands its link over;
3. a server for the loopback sshd added through the form and connected, "Connected" in the library;
4. the settings: the theme changed, the lock turned on;
5. locked from the top bar, a cancelled prompt keeps the lock, the Unlock button's prompt opens it;
6. an update check finds the feed's newer version;
7. closing the window asks first (open tabs); Escape keeps the program, Return quits it.
"""

import json
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from x11_window import KEY_ESCAPE, KEY_RETURN, close_window, drag_pointer, press_key, window_origin, window_shown  # noqa: E402

binary, env_file = sys.argv[1:3]
loopback = dict(line.rstrip("\n").split("=", 1) for line in open(env_file) if "=" in line)
data_dir = os.environ["QUARN_DATA_DIR"]

# Records what reaches the page. The close request is held back from the page's frame while
# `__holdQuit` is set (the frame would otherwise quit at once when nothing is at stake).
RECORD = """
window.__seen = [];
window.__holdQuit = true;
const page = window.__quarn_dispatch;
window.__quarn_dispatch = (m) => {
  window.__seen.push(m);
  if (!(window.__holdQuit && m.kind === 'event' && m.event === 'quit-requested')) page(m);
};
"""


def post(session, request):
    session.script("window.webkit.messageHandlers.quarn.postMessage(arguments[0]); return null", json.dumps(request))


def seen(session, match):
    return [m for m in json.loads(session.script("return JSON.stringify(window.__seen)")) if match(m)]


def reply_to(session, request_id):
    return wait_until(lambda: seen(session, lambda m: m.get("kind") == "reply" and m.get("id") == request_id),
                      15, f"the reply to {request_id}")[0]


def event(session, name, count=1):
    return wait_until(lambda: len(found := seen(session, lambda m: m.get("kind") == "event" and m.get("event") == name)) >= count and found,
                      15, f"the event {name}")[count - 1]


def call(session, request_id, cmd, args=None):
    post(session, {"id": request_id, "cmd": cmd, "args": args or {}})
    return reply_to(session, request_id)


def instance_running():
    lock = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.quarn.app.lock")
    return subprocess.run(["flock", "-n", lock, "true"]).returncode != 0


def settings_file():
    with open(os.path.join(data_dir, "settings.json")) as f:
        return json.load(f)


def in_modal(title, xpath):
    return f"//*[contains(@class,'modal') and @aria-label='{title}']{xpath}"


def bridge(session):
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


def add_and_connect(session):
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(f".modal[aria-label='{form}']")
    field = lambda label: in_modal(form, f"//label[span[text()='{label}']]//input")  # noqa: E731
    session.type(field("Name"), "loopback")
    session.type(f"({field('Host')})[1]", loopback["QUARN_TEST_SSH_HOST"])
    # The port field keeps digits only.
    session.type(".modal input[aria-label=Port]", "x" + loopback["QUARN_TEST_SSH_PORT"])
    assert session.script("return document.querySelector('.modal input[aria-label=Port]').value") == loopback["QUARN_TEST_SSH_PORT"]
    session.type(field("User"), loopback["QUARN_TEST_PASSWORD_USER"])
    session.click(in_modal(form, "//div[@aria-label='Login with']/button[text()='Password']"))
    session.type(field("Password"), loopback["QUARN_TEST_PASSWORD"])
    session.click(in_modal(form, "//button[text()='Add & Connect']"))
    session.wait_gone(f".modal[aria-label='{form}']", 30)

    # The server's tab comes up and connects; the library then shows it connected.
    session.wait_shown("//*[@role='tab'][.//text()='loopback']")
    session.click("//button[contains(@class,'topbar-nav')][text()='Servers']")
    connected = "//*[contains(@class,'server-card')][.//b[text()='loopback']]//button[text()='Connected']"
    session.wait_shown(connected, 60)

    # What was saved: the record in the library file, the password in the Secret Service only.
    with open(os.path.join(data_dir, "servers.json")) as f:
        saved = f.read()
    record = [s for s in json.loads(saved) if s["name"] == "loopback"]
    assert len(record) == 1 and record[0]["port"] == int(loopback["QUARN_TEST_SSH_PORT"]), saved
    assert loopback["QUARN_TEST_PASSWORD"] not in saved
    secret = subprocess.run(["secret-tool", "lookup", "account", f"{record[0]['id']}:password"],
                            capture_output=True, text=True)
    assert secret.stdout == loopback["QUARN_TEST_PASSWORD"], secret


def drag_window(session):
    before = window_origin("Quarn")
    # An empty spot of the top bar: the end of the tab strip.
    spot = session.script(
        "const r = document.querySelector('.tabstrip').getBoundingClientRect();"
        " return [Math.round(r.right - 8), Math.round(r.top + r.height / 2)]")
    drag_pointer(before[0] + spot[0], before[1] + spot[1], 120, 60)
    after = wait_until(lambda: (o := window_origin("Quarn")) != before and o, 10, "the window to move")
    assert (after[0] - before[0], after[1] - before[1]) == (120, 60), (before, after)


def change_theme(session):
    session.click(".topbar-right button[aria-label=Settings]")
    session.wait_shown(".modal[aria-label=Settings]")
    session.click(in_modal("Settings", "//button[contains(@class,'nav-item')][.//text()='Appearance']"))
    for label, theme in [("Dark", "dark"), ("Light", "light")]:
        session.click(in_modal("Settings", f"//div[contains(@class,'segmented')]/button[text()='{label}']"))
        wait_until(lambda: session.script("return document.documentElement.dataset.theme") == theme, 10, theme)
        wait_until(lambda: settings_file().get("themeMode") == label, 10, f"themeMode {label} saved")


def check_update(session):
    session.click(in_modal("Settings", "//button[contains(@class,'nav-item')][.//text()='General']"))
    session.click(in_modal("Settings", "//button[text()='Check for updates']"))
    offer = ".modal[aria-label='Quarn 9.9.9 is available']"
    session.wait_shown(offer, 40)
    session.click(in_modal("Quarn 9.9.9 is available", "//button[text()='Later']"))
    session.wait_gone(offer)


def lock_and_unlock(session, request_id):
    switch = in_modal("Settings", "//label[span[text()='Require unlocking to open Quarn']]")
    session.click(switch)
    wait_until(lambda: settings_file().get("requireUnlock") is True, 10, "requireUnlock saved")
    session.click(".modal[aria-label=Settings] button[aria-label=Close]")
    session.wait_gone(".modal[aria-label=Settings]")

    session.click(".topbar-right button[aria-label='Lock Quarn']")
    session.wait_shown(".lock-veil")
    # The screen's own first prompt is cancelled: still locked, the button ready again.
    unlock = "//div[contains(@class,'lock-content')]//button[text()='Unlock']"
    session.wait_shown(unlock)
    assert call(session, request_id, "lock_state")["value"] is True
    # Nothing behind the veil takes a click.
    assert session.script(
        "const r = document.querySelector('.topbar-right button[aria-label=Settings]').getBoundingClientRect();"
        " return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('.lock-veil') !== null")
    # The button's prompt is verified (unless the window's focus change asked first).
    try:
        session.click(unlock, timeout=2)
    except AssertionError:
        pass
    session.wait_gone(".lock-veil")
    assert call(session, request_id + 1, "lock_state")["value"] is False


def quit_through_confirmation(session):
    session.script("window.__holdQuit = false; return null")
    # Escape in the question keeps the program.
    wait_until(lambda: close_window("Quarn") > 0, 10, "the window")
    wait_until(lambda: window_shown("Quit Quarn?"), 15, "the quit question")
    press_key("Quit Quarn?", KEY_ESCAPE)
    wait_until(lambda: not window_shown("Quit Quarn?"), 10, "the question to close")
    time.sleep(1)
    assert instance_running() and session.script("return document.title") == "Quarn"
    # Asked again, the default answer (Return) quits.
    close_window("Quarn")
    wait_until(lambda: window_shown("Quit Quarn?"), 15, "the quit question")
    press_key("Quit Quarn?", KEY_RETURN)
    wait_until(lambda: not instance_running(), 30, "the program to end")


session = Session(binary)
try:
    session.wait_for_page()
    assert session.script("return document.title") == "Quarn"
    session.script(RECORD)
    drag_window(session)
    bridge(session)
    add_and_connect(session)
    change_theme(session)
    check_update(session)
    lock_and_unlock(session, 9100)
    quit_through_confirmation(session)
finally:
    session.close()
print("window end to end: ok")
