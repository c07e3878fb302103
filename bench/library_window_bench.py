"""The window half of the library scale benchmark (bench/library_window_bench.cpp runs it under
Xvfb with a keyring): the real program on a library file of N generated servers, driven through
WebKitWebDriver. It measures what a user waits for and what the window costs at rest, and writes
the figures as one JSON object to the file named by QUARN_BENCH_FIGURES.

Usage: library_window_bench.py BINARY SERVERS"""

import ctypes
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import x11_window  # noqa: E402
from generated_library import generated_servers  # noqa: E402
from quarn_webdriver import Session, wait_until  # noqa: E402

binary, count = sys.argv[1], int(sys.argv[2])

class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11_window._x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
IS_VIEWABLE = 2


def window_viewable(display):
    for window in x11_window._windows(display, "Quarn"):
        attributes = _Attributes()
        if x11_window._x.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
                attributes.map_state == IS_VIEWABLE:
            return True
    return False


def descendants(pid):
    """The processes below `pid`, as (pid, command name)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pss_mib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    return None


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


work = tempfile.mkdtemp(prefix="quarn-library-bench-")
for folder in ("run", "data", "home"):
    os.mkdir(os.path.join(work, folder), 0o700)
data = os.path.join(work, "data")
os.environ.update(QUARN_DATA_DIR=data, XDG_RUNTIME_DIR=os.path.join(work, "run"), HOME=os.path.join(work, "home"),
                  QUARN_UPDATE_URL="https://127.0.0.1:9/latest.json", WEBKIT_DISABLE_COMPOSITING_MODE="1")
with open(os.path.join(data, "servers.json"), "w") as f:
    json.dump(generated_servers(count), f, indent=2)

figures = {"servers": count, "load": [load_average()]}

# The moment the driver is asked to start the program, and a watch for its window on the screen.
launched = []
original_request = Session.request


def request(self, method, path, body=None, timeout=30):
    if method == "POST" and path == "/session":
        # Scripts run while the page still loads, so that the watch for the list starts early.
        body["capabilities"]["alwaysMatch"]["pageLoadStrategy"] = "none"
        launched.append(time.time())
    # A page that draws ten thousand cards answers nothing until it is done.
    return original_request(self, method, path, body, max(timeout, 600))


Session.request = request
on_screen = []
watching = True


def watch_window():
    # One connection for the whole watch: a new one every few milliseconds could crowd out the
    # program's own when it opens the display.
    with x11_window._Display() as display:
        while watching and not on_screen:
            if launched and window_viewable(display):
                on_screen.append(time.time())
            time.sleep(0.005)


watcher = threading.Thread(target=watch_window, daemon=True)
watcher.start()

# Notes, inside the page, when the library first shows its servers (or its empty state) drawn.
LIST = ".library .server-card, .library tbody tr, .library .empty-state"
SHOWN = """
if (!location.href.startsWith('quarn://app/')) return null;
const b = window.__bench ?? (window.__bench = {});
if (!b.watching) {
  b.watching = true;
  const check = () => {
    if (!document.querySelector(arguments[0])) return false;
    requestAnimationFrame(() => { b.shown = b.shown ?? Date.now(); });
    return true;
  };
  if (!check()) new MutationObserver((m, o) => check() && o.disconnect()).observe(document, {subtree: true, childList: true});
}
return b.shown ?? null;
"""

# Each change in the library after a key press asks for the next frame; the figure is the time
# from the key to the last such frame, once the page has been quiet for a second.
WATCH_KEY = """
const b = window.__bench;
b.key = {down: null, last: null};
const target = document.querySelector(arguments[0]);
addEventListener('keydown', () => { b.key.down = b.key.down ?? performance.now(); }, {capture: true, once: true});
b.keyObserver?.disconnect();
b.keyObserver = new MutationObserver(() => {
  if (b.key.down !== null) requestAnimationFrame(() => { b.key.last = performance.now(); });
});
b.keyObserver.observe(target, {subtree: true, childList: true, characterData: true, attributes: true});
return null;
"""


def key_figure(session):
    """Waits until the page was quiet for a second after the key, then gives its time in ms."""
    last = [None, time.monotonic()]

    def quiet():
        now = session.script("return window.__bench.key.last")
        if now != last[0]:
            last[:] = [now, time.monotonic()]
            return False
        return now is not None and time.monotonic() - last[1] > 1.0

    wait_until(quiet, 120, "the page to settle after the key")
    session.script("window.__bench.keyObserver.disconnect(); return null")
    return session.script("return window.__bench.key.last - window.__bench.key.down")


# The box that scrolls the library's cards or rows.
SCROLLER = """
let box = document.querySelector('.library .server-card, .library tbody tr');
while (box && !(/auto|scroll/.test(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight)) box = box.parentElement;
"""

# Scrolls the library by a wheel's worth per frame for three seconds, down and back, and gives the
# median time between frames.
SCROLL = SCROLLER + """
const done = arguments[arguments.length - 1];
const frames = [];
let last = null, step = 0;
const end = performance.now() + 3000;
const tick = (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) step = 1;
  box.scrollTop += (step ? -1 : 1) * 120;
  if (now < end) requestAnimationFrame(tick); else done(frames);
};
requestAnimationFrame(tick);
"""


def scroll_median(session):
    frames = session.request("POST", f"/session/{session.id}/execute/async", {"script": SCROLL, "args": []}, timeout=120)
    session.script(SCROLLER + "box.scrollTop = 0; return null")
    return statistics.median(frames) if frames else None


def press_ctrl_k(session):
    session.request("POST", f"/session/{session.id}/actions", {"actions": [{
        "type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "k"},
            {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": "\ue009"}]}]})
    session.request("DELETE", f"/session/{session.id}/actions")


session = None
try:
    session = Session(binary, trace=os.environ.get("QUARN_BENCH_TRACE"))
    def list_shown():
        try:
            return session.script(SHOWN, LIST)
        except AssertionError:  # the page was still being replaced by the app's own
            return None

    shown = wait_until(list_shown, 300, "the library list")
    figures["list_shown_s"] = shown / 1000 - launched[0]
    wait_until(lambda: on_screen, 60, "the window on the screen")
    figures["window_shown_s"] = on_screen[0] - launched[0]
    app = next(pid for pid, name in descendants(session.driver.pid) if name == "quarn")
    web = next(pid for pid, name in descendants(app) if name.startswith("WebKitWebProces"))
    time.sleep(5)  # the first fleet pass and whatever else start-up leaves to do
    figures["dom_nodes"] = session.script("return document.getElementsByTagName('*').length")
    figures["pss_idle_mib"] = pss_mib(web)
    before, app_before = cpu_seconds(web), cpu_seconds(app)
    time.sleep(30)
    figures["cpu_rest_s"] = cpu_seconds(web) - before
    figures["app_cpu_rest_s"] = cpu_seconds(app) - app_before
    figures["load"].append(load_average())
    if count:
        field = ".library .search-field input"
        session.click(field)
        session.script(WATCH_KEY, ".library")
        session.type(field, "e", clear=False)
        figures["filter_key_ms"] = key_figure(session)
        session.script(WATCH_KEY, ".library")
        session.type(field, "\ue003", clear=False)  # Backspace: every server comes back
        figures["filter_clear_ms"] = key_figure(session)
        session.script("document.activeElement.blur(); return null")
        figures["grid_scroll_ms"] = scroll_median(session)
        session.click(".library .segmented button[aria-label=List]")
        session.wait_shown(".library tbody tr", 120)
        time.sleep(1)
        figures["list_scroll_ms"] = scroll_median(session)
        session.click(".library .segmented button[aria-label=Grid]")
        session.wait_shown(".library .server-card", 120)
        session.script(WATCH_KEY, "body")
        press_ctrl_k(session)
        session.wait_shown(".palette", 120)
        figures["palette_ms"] = key_figure(session)
        session.script("document.querySelector('.palette input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return null")
        time.sleep(2)
        figures["pss_used_mib"] = pss_mib(web)
    figures["load"].append(load_average())
    with open(os.environ["QUARN_BENCH_FIGURES"], "w") as f:
        json.dump(figures, f)
finally:
    watching = False
    if session:
        session.close()
    shutil.rmtree(work, ignore_errors=True)
