"""The window end to end, as a user goes through it (run by window_e2e_itest.sh):

1. the top bar drags the window;
2. the bridge: a request from the page reaches the back end and its answer comes back, names
   and origins are checked, the page stays on its origin, a second start hands its link over;
3. a server for the loopback sshd added through the form and connected, "Connected" in the library;
4. the server's Terminal page shows its shell prompt, with the snippets panel shown from the start
   (the start-up route "snippets"); a snippet made and run there runs in the shell;
5. a Local tunnel made on the Tunnels page starts, answers on its port and stops;
6. the settings: the theme changed, the lock turned on;
7. locked from the top bar, a cancelled prompt keeps the lock, the Unlock button's prompt opens it;
   locked again with the server's terminal focused, Tab and a typed command with Return reach
   nothing behind the lock (the command never runs on the server), and the locked window shows
   nothing of the page behind; after unlocking the terminal takes keys again;
8. an update check finds the feed's newer version;
9. closing the window asks first (open tabs); Escape keeps the program, Return quits it.

When a step fails, a picture of the page at that step is kept under the build's Testing folder.
"""

import json
import os
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, free_port, wait_until  # noqa: E402
from x11_window import KEY_ESCAPE, KEY_RETURN, KEY_TAB, close_window, drag_pointer, press_key, type_keys, window_origin, window_shown  # noqa: E402

binary, env_file, output, trace = sys.argv[1:5]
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


def window_queries(session, origin):
    """The page's window queries answer what the X server shows of the window, which the drag
    left at `origin` (later steps' X lookups by title may meet other windows of that name)."""
    def ask(request_id, cmd, args=None):
        got = call(session, request_id, cmd, args)
        assert got["ok"], (cmd, got)
        return got["value"]

    assert ask(9301, "plugin:window|title") == "Quarn"
    inner = ask(9302, "plugin:window|inner_position")
    assert (inner["x"], inner["y"]) == origin, (inner, origin)
    page = session.script("return [window.innerWidth, window.innerHeight]")
    size = ask(9303, "plugin:window|inner_size")
    assert [size["width"], size["height"]] == page, (size, page)
    view = ask(9304, "plugin:webview|webview_size")
    assert [view["width"], view["height"]] == page, (view, page)
    assert ask(9305, "plugin:window|is_visible") is True
    assert ask(9306, "plugin:window|is_minimized") is False
    assert ask(9307, "plugin:window|is_fullscreen") is False
    assert ask(9308, "plugin:window|scale_factor") == 1
    assert ask(9309, "plugin:window|get_all_windows") == ["main"]
    assert ask(9310, "plugin:window|theme") in ("light", "dark")
    monitors = ask(9311, "plugin:window|available_monitors")
    screen = session.script("return [screen.width, screen.height]")
    assert [[m["size"]["width"], m["size"]["height"]] for m in monitors] == [screen], (monitors, screen)
    assert ask(9312, "plugin:window|primary_monitor") == monitors[0]
    assert ask(9313, "plugin:window|current_monitor") == monitors[0]
    assert ask(9314, "plugin:window|monitor_from_point", {"x": 1, "y": 1}) == monitors[0]
    cursor = ask(9315, "plugin:window|cursor_position")
    assert isinstance(cursor["x"], int) and isinstance(cursor["y"], int), cursor
    assert ask(9316, "plugin:app|name") == "Quarn"
    refused = call(session, 9317, "plugin:window|activity_name")
    assert not refused["ok"] and "no meaning on Linux" in refused["value"], refused


def add_and_connect(session):
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(f".modal[aria-label='{form}']")
    field = lambda label: in_modal(form, f"//label[span[text()='{label}']]//input")  # noqa: E731
    session.type(field("Name"), "loopback")
    session.type(f"({field('Host')})[1]", loopback["QUARN_TEST_SSH_HOST"])
    # The port field keeps digits only.
    session.type(".modal input[aria-label=Port]", "x" + loopback["QUARN_TEST_SSH_PORT"], shows=loopback["QUARN_TEST_SSH_PORT"])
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


# The text of the shown terminal, one line per screen row (the DOM renderer draws under automation).
SCREEN_TEXT = """
const rows = document.querySelector('.terminal-pane:not([hidden]) .xterm-rows');
return rows ? [...rows.children].map((r) => r.textContent).join('\\n') : '';
"""


def screen_text(session):
    return session.script(SCREEN_TEXT)


def terminal_and_snippet(session):
    session.click("//*[@role='tab'][.//text()='loopback']")
    session.click("//button[contains(@class,'nav-item')][.//text()='Terminal']")
    # The shell's own prompt: the test user's bash, in its home folder, on this machine.
    prompt = f"{loopback['QUARN_TEST_PASSWORD_USER']}@{socket.gethostname().split('.')[0]}:~$"
    wait_until(lambda: prompt in screen_text(session), 40, f"the prompt {prompt!r}")

    # The start-up route showed the panel without a click; a snippet made there runs in the shell.
    assert session.shown(".snippets-panel"), "the snippets panel is not shown at start"
    session.click(".snippets-panel button[aria-label='New snippet']")
    editor = "New snippet"
    session.wait_shown(f".modal[aria-label='{editor}']")
    session.type(in_modal(editor, "//label[span[text()='Title']]//input"), "Answer")
    session.type(in_modal(editor, "//label[span[text()='Command']]//textarea"), "echo e2e-$((6 * 7))")
    session.click(in_modal(editor, "//button[text()='Save']"))
    session.wait_gone(f".modal[aria-label='{editor}']")
    card = "//*[contains(@class,'snippet-card')][.//text()='Answer']"
    session.click(f"{card}//button[@aria-label='Run']")
    # Only the shell's answer holds the sum; the echoed command line holds the sum's formula.
    wait_until(lambda: "\ne2e-42" in screen_text(session), 20, "the snippet's output in the shell")


def banner(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        return s.recv(64)


def local_tunnel(session):
    session.click("//button[contains(@class,'topbar-nav')][starts-with(normalize-space(.),'Tunnels')]")
    session.click("//*[contains(@class,'tunnels-page')]//header//button[contains(.,'New tunnel')]")
    form = "New tunnel"
    session.wait_shown(f".modal[aria-label='{form}']")
    port = free_port()
    session.type(in_modal(form, "//span[text()='Name']/following-sibling::div[1]//input"), "e2e sshd")
    session.type(f".modal[aria-label='{form}'] .port-input", str(port))
    session.type(in_modal(form, "//span[starts-with(text(),'Reaches')]/following-sibling::div[1]//input[contains(@class,'port-input')]"),
                 loopback["QUARN_TEST_SSH_PORT"])
    session.click(in_modal(form, "//button[contains(.,'Create and start')]"))
    session.wait_gone(f".modal[aria-label='{form}']", 30)

    row = "//table[contains(@class,'tunnels-table')]//tr[.//text()='e2e sshd']"
    session.wait_shown(f"{row}[.//td[text()='Running']]//span[contains(@class,'dot-ok')]", 30)
    assert session.shown(f"{row}//td[text()='localhost:{port} → 127.0.0.1:{loopback['QUARN_TEST_SSH_PORT']}']")
    # Through the tunnel to the server's own sshd: its banner comes back.
    assert banner(port).startswith(b"SSH-2.0-"), port

    session.click(f"{row}//button[contains(.,'Stop')]")
    session.wait_shown(f"{row}[.//td[text()='Stopped']]", 20)
    wait_until(lambda: refused(port), 10, f"port {port} to close")


def refused(port):
    try:
        banner(port)
        return False
    except OSError:
        return True


def drag_window(session):
    before = window_origin("Quarn")
    # An empty spot of the top bar: the end of the tab strip.
    spot = session.script(
        "const r = document.querySelector('.tabstrip').getBoundingClientRect();"
        " return [Math.round(r.right - 8), Math.round(r.top + r.height / 2)]")
    drag_pointer(before[0] + spot[0], before[1] + spot[1], 120, 60)
    after = wait_until(lambda: (o := window_origin("Quarn")) != before and o, 10, "the window to move")
    assert (after[0] - before[0], after[1] - before[1]) == (120, 60), (before, after)
    return after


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


def colours(png, box):
    """How many distinct colours the screenshot holds in `box` (left, top, width, height)."""
    left, top, width, height = box
    if width <= 0 or height <= 0:
        return 0
    out = subprocess.run(["identify", "-format", "%k", f"{png}[{width}x{height}+{left}+{top}]"],
                         capture_output=True, text=True, check=True)
    return int(out.stdout)


def shows_nothing_behind(session, png):
    """True when the locked window's picture, outside the lock's own content, is one plain colour:
    no server name, no tab, no terminal text drawn through the veil."""
    page = session.script(
        "const c = document.querySelector('.lock-content').getBoundingClientRect();"
        " return [window.innerWidth, window.innerHeight, c.left, c.top, c.right, c.bottom]")
    width, height, c_left, c_top, c_right, c_bottom = (round(v) for v in page)
    # Where the page sits on the screen: the picture's box of everything but the bare (black)
    # screen around the window, when it has the page's size.
    box = subprocess.run(["identify", "-format", "%@", png], capture_output=True, text=True, check=True).stdout
    size, x, y = box.split("+")
    assert size == f"{width}x{height}", (box, width, height)
    x, y = int(x), int(y)
    pad = 12
    bands = [
        (x, y, width, c_top - pad),
        (x, y + c_bottom + pad, width, height - c_bottom - pad),
        (x, y + c_top - pad, c_left - pad, c_bottom - c_top + 2 * pad),
        (x + c_right + pad, y + c_top - pad, width - c_right - pad, c_bottom - c_top + 2 * pad),
    ]
    counts = [colours(png, band) for band in bands]
    assert all(count == 1 for count in counts), (png, bands, counts)


def locked_keyboard(session, request_id):
    proof = f"/tmp/quarn-locked-proof-{os.getpid()}"
    control = f"{proof}-unlocked"
    session.click("//*[@role='tab'][.//text()='loopback']")
    session.click("//button[contains(@class,'nav-item')][.//text()='Terminal']")
    session.click(".terminal-pane:not([hidden]) .xterm-screen")
    wait_until(lambda: session.script("return document.activeElement?.closest('.xterm') != null"),
               10, "the terminal to take the focus")

    # Locked with the terminal focused, as the away-time rule or the tray would do it.
    call(session, request_id, "lock_now")
    session.wait_shown(".lock-veil")
    unlock = "//div[contains(@class,'lock-content')]//button[text()='Unlock']"
    session.wait_shown(unlock)
    type_keys("Quarn", [KEY_TAB] * 40 + [f"touch {proof}", KEY_RETURN])
    # The keys moved nothing out of the lock layer (its own button may be busy with a prompt).
    wait_until(lambda: session.script("return document.activeElement?.closest('.lock-veil') != null"), 5,
               "the focus to stay in the lock layer")
    assert session.shown(".lock-veil")

    shot = os.path.join(os.environ["QUARN_BINARY_DIR"], "Testing", "window_e2e-locked.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    session.screenshot(shot)
    shows_nothing_behind(session, shot)

    # The next prompt is verified; the button asks for it.
    with open(os.environ["QUARN_E2E_VERDICTS_FILE"], "w") as f:
        f.write("verified\n")

    def unlocked():
        if not session.shown(".lock-veil"):
            return True
        try:
            session.click(unlock, timeout=1)
        except AssertionError:  # a prompt is running: its button is busy
            pass
        return False

    wait_until(unlocked, 20, "the lock to open")
    assert call(session, request_id + 1, "lock_state")["value"] is False

    # The same keys, unlocked, do reach the shell: the command typed while locked never ran and
    # was not kept for later.
    session.click(".terminal-pane:not([hidden]) .xterm-screen")
    type_keys("Quarn", [f"touch {control}", KEY_RETURN])
    wait_until(lambda: os.path.exists(control), 20, f"{control} made by the unlocked terminal")
    assert not os.path.exists(proof), f"{proof} was made while locked"
    # The screen draws a frame after the shell's echo: a busy machine may still show part of it.
    wait_until(lambda: control in screen_text(session), 10, f"{control} on the screen")
    assert "quarn-locked-proof" not in screen_text(session).replace(control, ""), screen_text(session)
    os.remove(control)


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


def step(name, run, *args):
    """Runs one step; when it fails, a picture of the page as it was is kept for the report."""
    session.note(f"step {name}")
    try:
        return run(*args)
    except BaseException:
        shot = os.path.join(os.environ["QUARN_BINARY_DIR"], "Testing", f"window_e2e-{name}.png")
        try:
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            session.screenshot(shot)
            print(f"the page at the failing step {name}: {shot}", file=sys.stderr)
        except Exception as error:  # the window may be gone by then
            print(f"no picture of the failing step {name}: {error}", file=sys.stderr)
        raise


def start():
    session.wait_for_page()
    assert session.script("return document.title") == "Quarn"
    session.script(RECORD)


session = Session(binary, output=output, trace=trace)
try:
    step("start", start)
    moved_to = step("drag_window", drag_window, session)
    step("bridge", bridge, session)
    step("window_queries", window_queries, session, moved_to)
    step("add_and_connect", add_and_connect, session)
    step("terminal", terminal_and_snippet, session)
    step("tunnel", local_tunnel, session)
    step("theme", change_theme, session)
    step("update", check_update, session)
    step("lock", lock_and_unlock, session, 9100)
    step("locked_keyboard", locked_keyboard, session, 9200)
    step("quit", quit_through_confirmation, session)
finally:
    session.close()
print("window end to end: ok")
