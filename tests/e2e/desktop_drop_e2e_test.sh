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
# Says on its standard output what the test has to wait for: "shown" once its window is on the
# screen, "entered" when the pointer is over it, "begin" when a drag starts from it, and
# "action N" each time the window under the drag changes what it would take (0: it takes nothing).
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk
uris = sys.argv[1:]

def say(line):
    print(line, flush=True)

window = Gtk.Window(title="drag source")
window.move(1450, 100)
window.set_default_size(150, 150)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.add_events(Gdk.EventMask.ENTER_NOTIFY_MASK)
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
box.connect("enter-notify-event", lambda *_: say("entered"))
window.connect("map-event", lambda *_: say("shown"))

# The target's answers reach the drag's context with no signal of their own on X11, so the
# context is looked at until the drag ends.
def begin(_widget, context):
    say("begin")
    last = [None]
    def look():
        action = int(context.get_selected_action())
        if action != last[0]:
            last[0] = action
            say(f"action {action}")
        return True
    watch = GLib.timeout_add(20, look)
    box.connect("drag-end", lambda *_: GLib.source_remove(watch))

box.connect("drag-begin", begin)
window.show_all()
Gtk.main()
PY

"$here/../../scripts/with-xvfb" 1700x900x24 python3 - "$binary" "$here" "$work/drag_source.py" <<'PY'
import json, subprocess, sys, threading
binary, here, source_script = sys.argv[1:4]
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until
from x11_window import move_pointer, press_button, window_origin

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
source = subprocess.Popen(["/usr/bin/python3", source_script, *uris], stdout=subprocess.PIPE, text=True)
said = []
threading.Thread(target=lambda: said.extend(line.strip() for line in source.stdout), daemon=True).start()

def source_said(line):
    def check():
        return line in said
    return check

def wait_source(line, what):
    try:
        wait_until(source_said(line), 15, what)
    except AssertionError as failure:
        raise AssertionError(f"{failure} (the drag source said {said})") from None

session = Session(binary)
try:
    wait_source("shown", "the drag source's window")
    assert window_origin("drag source") == (1450, 100), window_origin("drag source")
    session.wait_for_page()
    session.script(RECORD)
    # Each step waits for what the next one needs: the pointer over the source before the press,
    # the drag started before the pointer leaves it, and the page's acceptance of the files before
    # the button is let go (a drag let go over a target that has not answered yet is called off).
    move_pointer(1500, 150)
    wait_source("entered", "the pointer over the drag source")
    press_button(True)
    for step in range(1, 11):
        move_pointer(1500 - step * 3, 150 + step)
    wait_source("begin", "the drag to start")
    for step in range(1, 41):  # a slow drag from the source to the middle of the page
        move_pointer(1470 - step * 25, 160 + step * 5)
    wait_source("action 2", "the page to take the dragged files")  # 2: GDK_ACTION_COPY
    press_button(False)
    wait_until(lambda: dropped(), 15, "the files-dropped event")
    assert dropped() == [["/tmp/a report.pdf", "/home/me/photos/"]], dropped()
finally:
    session.close()
    source.terminate()
    source.wait(10)
print("desktop drop end to end: ok")
PY
