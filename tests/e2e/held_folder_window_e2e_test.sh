#!/usr/bin/env bash
# A start on a data folder that another Quarn process holds (here the headless driver) shows the
# reason in the window, with nothing else in it, and ends when that window is closed; the folder
# stays the other process's, untouched. A later launch meanwhile is handed to that window, which
# takes the launcher's startup id (what raises it), and ends at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_env.sh
. "$here/window_env.sh"
ipc=${QUARN_BINARY_DIR:?}/tools/quarn-ipc
[ -x "$ipc" ] || { echo "no $ipc"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_window_folders "$work"

"$scripts/with-xvfb" 1280x820x24 python3 - "$binary" "$ipc" "$here" "$work" <<'PY'
import os, subprocess, sys
binary, ipc, here, work = sys.argv[1:5]
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until
from x11_window import window_ids

data = os.path.join(work, "data")
sentence = (f"Another Quarn process is using the data folder {data}. Close it, then start Quarn "
            "again. To run a second Quarn beside it, start that one from a terminal with a data "
            "folder of its own in QUARN_DATA_DIR and a runtime folder of its own in XDG_RUNTIME_DIR.")


def held():
    return subprocess.run(["flock", "-n", os.path.join(data, "quarn.lock"), "true"]).returncode != 0


holder = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
session = None
try:
    wait_until(held, 30, "the headless driver to hold the data folder")
    before = sorted(os.listdir(data))
    session = Session(binary, output=os.path.join(work, "window.log"))
    shown = "return [location.href, document.title, document.body.innerText.trim(), document.querySelectorAll('body *').length]"
    page = wait_until(lambda: (lambda p: p if p[2] else None)(session.script(shown)), 30, "the sentence")
    assert page == ["about:blank", "", sentence, 1], page
    # A second launch from the desktop is the notice's to take: it is raised, the launch ends.
    later = subprocess.run([binary], env=dict(os.environ, DESKTOP_STARTUP_ID="held_TIME777"),
                           timeout=60, capture_output=True, text=True)
    assert (later.returncode, later.stdout, later.stderr) == (0, "", ""), later
    def startup_ids():
        return [subprocess.run(["xprop", "-id", str(w), "_NET_STARTUP_ID"], capture_output=True,
                               text=True).stdout.strip() for w in window_ids("Quarn")]
    wait_until(lambda: '_NET_STARTUP_ID(UTF8_STRING) = "held_TIME777"' in startup_ids(), 30,
               "the notice to take the launch's startup id")
    # Closing the window ends the program.
    session.request("DELETE", f"/session/{session.id}/window", timeout=30)
    wait_until(lambda: not session._program_running(), 30, "the program to end")
    assert sorted(os.listdir(data)) == before, (before, os.listdir(data))
    assert held() and holder.poll() is None
    out, _ = holder.communicate('{"id":1,"cmd":"servers_list","args":{}}\n', timeout=60)
    assert '{"id":1,"ok":[]}' in out.splitlines(), out
    assert holder.returncode == 0, holder.returncode
except BaseException:
    log = os.path.join(work, "window.log")
    if os.path.exists(log):
        print("---- the driver's and the program's output ----\n" + open(log).read(), file=sys.stderr)
    raise
finally:
    if session:
        session.close()
    if holder.poll() is None:
        holder.kill()
        holder.wait()
print("a start on a held data folder: ok")
PY
