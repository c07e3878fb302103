#!/usr/bin/env bash
# A later start of the program, begun by a launcher with a startup id (X11's DESKTOP_STARTUP_ID),
# hands the id over to the running instance, whose window then carries it (_NET_STARTUP_ID) and
# the launch's time: what lets a window manager that blocks focus stealing give it the focus. The
# later start ends at once with status 0, and one instance with one window stays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${QUARN_BINARY_DIR:?}/app/quarn
[ -x "$binary" ] || { echo "no $binary"; exit 1; }
command -v xprop >/dev/null && command -v xwininfo >/dev/null || { echo "no xprop or xwininfo"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/data" "$work/home"
export QUARN_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# The first start is not begun by a launcher.
unset DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN

"$here/../../scripts/with-xvfb" 1400x900x24 python3 - "$binary" "$here" "$work" <<'PY'
import os, re, subprocess, sys
binary, here, work = sys.argv[1:4]
sys.path.insert(0, here)
from quarn_webdriver import wait_until
from x11_window import window_ids

STARTUP_ID = "some-id_TIME12345"


def prop(window, name):
    out = subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True)
    return out.stdout.strip()


def shown_windows():
    """The mapped windows named Quarn (the tray's hidden window of that name does not count)."""
    def mapped(window):
        info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True)
        return "Map State: IsViewable" in info.stdout
    return [w for w in window_ids("Quarn") if mapped(w)]


def instance_running():
    lock = os.path.join(work, "run", "com.quarn.app.lock")
    return subprocess.run(["flock", "-n", lock, "true"]).returncode != 0


log = open(os.path.join(work, "first.log"), "w")
first = subprocess.Popen([binary], stdout=log, stderr=subprocess.STDOUT)
try:
    def first_window():
        if first.poll() is not None:
            raise AssertionError(f"the first instance ended with status {first.returncode}")
        return shown_windows()

    windows = wait_until(first_window, 120, "the first instance's window")
    assert len(windows) == 1, windows
    window = windows[0]
    assert "not found" in prop(window, "_NET_STARTUP_ID"), prop(window, "_NET_STARTUP_ID")

    later = dict(os.environ, DESKTOP_STARTUP_ID=STARTUP_ID)
    second = subprocess.run([binary, "quarn://connect/abc"], env=later, timeout=120,
                            capture_output=True, text=True)
    assert second.returncode == 0, (second.returncode, second.stdout, second.stderr)
    assert second.stdout == "" and second.stderr == "", (second.stdout, second.stderr)

    expected = f'_NET_STARTUP_ID(UTF8_STRING) = "{STARTUP_ID}"'
    try:
        wait_until(lambda: prop(window, "_NET_STARTUP_ID") == expected, 60,
                   "the window to carry the launcher's id")
    except AssertionError as failure:
        raise AssertionError(f"{failure}; it has {prop(window, '_NET_STARTUP_ID')!r}") from None

    # The launch's time is the window's user time: on the window, or on the one it names for it
    # when the window manager reads it there.
    named = re.search(r"window id # (0x[0-9a-f]+)", prop(window, "_NET_WM_USER_TIME_WINDOW"))
    times = [prop(w, "_NET_WM_USER_TIME") for w in [window] + ([named.group(1)] if named else [])]
    assert "_NET_WM_USER_TIME(CARDINAL) = 12345" in times, times

    assert first.poll() is None, "the first instance ended"
    assert instance_running()
    assert shown_windows() == [window], shown_windows()
except BaseException:
    log.flush()
    print("---- the first instance's output ----\n" + open(log.name).read(), file=sys.stderr)
    raise
finally:
    if first.poll() is None:
        first.terminate()
    first.wait(30)
    log.close()
print("second launch with a startup id: ok")
PY
