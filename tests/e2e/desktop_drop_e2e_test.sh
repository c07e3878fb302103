#!/usr/bin/env bash
# Files dragged from another program onto the real window under Xvfb reach the page as the event
# "files-dropped" with their local paths: a small GTK drag source offers a text/uri-list, and
# XTest moves the pointer and presses and releases the button as a user would.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${QUARN_BINARY_DIR:?}/app/quarn
[ -x "$binary" ] || { echo "no $binary"; exit 1; }
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' || { echo "no python3-gi"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/data"
export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run"

cat >"$work/drag_source.py" <<'PY'
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
uris = sys.argv[1:]
window = Gtk.Window(title="drag source")
window.move(1450, 100)
window.set_default_size(150, 150)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
window.show_all()
Gtk.main()
PY

"$here/../../scripts/with-xvfb" 1700x900x24 python3 - "$binary" "$here" "$work/drag_source.py" <<'PY'
import ctypes, json, subprocess, sys, time
binary, here, source_script = sys.argv[1:4]
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)

def move(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XFlush(display)
    time.sleep(0.05)

def button(down):
    xtst.XTestFakeButtonEvent(display, 1, 1 if down else 0, 0)
    x11.XFlush(display)
    time.sleep(0.1)

# The page records what reaches it and takes drops of files, as the Files page does.
RECORD = """
window.__seen = [];
const page = window.__quarn_dispatch;
window.__quarn_dispatch = (m) => { window.__seen.push(m); page(m); };
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
"""

def dropped():
    seen = json.loads(session.script("return JSON.stringify(window.__seen)"))
    return [m["payload"] for m in seen if m.get("kind") == "event" and m.get("event") == "files-dropped"]

uris = ["file:///tmp/a%20report.pdf", "file:///home/me/photos/", "https://example.org/not-a-file"]
source = subprocess.Popen(["/usr/bin/python3", source_script, *uris])
session = Session(binary)
try:
    session.wait_for_page()
    session.script(RECORD)
    time.sleep(1)
    move(1500, 150)
    button(True)
    for step in range(1, 41):  # a slow drag from the source to the middle of the page
        move(1500 - step * 25, 150 + step * 5)
    time.sleep(0.5)
    button(False)
    wait_until(lambda: dropped(), 15, "the files-dropped event")
    assert dropped() == [["/tmp/a report.pdf", "/home/me/photos/"]], dropped()
finally:
    session.close()
    source.terminate()
    x11.XCloseDisplay(display)
print("desktop drop end to end: ok")
PY
