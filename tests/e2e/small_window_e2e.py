"""The Files and Processes pages on a 1024x700 screen (run by small_window_e2e_itest.sh): each page
fits the window, nothing of it scrolls sideways, its buttons are all inside the window, the path
field shows the whole path, a process row's menu opens inside the window, and the mark of a
protected process shows."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import open_server_page, readable  # noqa: E402
from window_fit import fits, resize  # noqa: E402

binary = sys.argv[1]
shots = os.environ.get("SHOT_DIR")
SHOWN = "[not(ancestor-or-self::*[@hidden])]"


def shoot(name):
    if shots:
        time.sleep(0.5)  # transitions and fonts settle
        session.screenshot(f"{shots}/{name}.png")
        print(f"{shots}/{name}.png")


session = Session(binary)
try:
    session.wait_for_page()
    resize(session, 1024, 700)
    # Files: the login's home folder, listed.
    open_server_page(session, "Files")
    connected = "return document.querySelector('.sidebar-head .dot-ok, .sidebar-head .dot-warn') !== null"
    wait_until(lambda: session.script(connected), 60, "the server connected")
    files = f"//*[contains(@class,'files-page')]{SHOWN}"
    session.wait_shown(f"{files}//tbody/tr", 60)
    field = f"{files}//input[@aria-label='Path']"
    session.wait_shown(f"{files}//button[@aria-label='Refresh'][not(.//*[contains(@class,'spinner')])]", 60)
    session.type(field, os.environ["E2E_FOLDER"])
    session.type(field, "\ue007", clear=False)  # Enter
    session.wait_shown(f"{files}//tbody/tr[.//*[contains(@class,'file-name-text')][text()='january.pdf']]", 60)
    shoot("files-1024")
    fits(session, files, "the Files page")
    path = session.script(
        "const f = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " return [f.value, f.scrollWidth, f.clientWidth]", field)
    assert path[0] == os.environ["E2E_FOLDER"] and path[1] <= path[2] + 1, f"the path field cuts {path[0]!r} ({path[1]} px in {path[2]})"

    # Processes: the whole table, and the menu of its last row inside the window (the list held
    # still, as the rows it shows change with every reading of a busy machine).
    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='Processes & Services']")
    procs = f"//*[contains(@class,'procs-page')]{SHOWN}"
    session.wait_shown(f"{procs}//table[contains(@class,'procs-table')]//tbody/tr", 60)
    shoot("processes-1024")
    fits(session, procs, "the Processes page")
    session.click(f"{procs}//button[@aria-label='Pause live updates']")
    session.wait_shown(f"{procs}//button[@aria-label='Resume live updates']")
    last = f"({procs}//table[contains(@class,'procs-table')]//tbody/tr)[last()]//button[starts-with(@aria-label,'Actions for')]"
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.scrollIntoView({block: 'center'})", last)
    session.click(last)
    menu = f"{procs}//div[@role='menu']"
    session.wait_shown(menu)
    shoot("processes-menu-1024")
    box = session.script("const r = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                         ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]", menu)
    assert box[0] >= 0 and box[1] >= 0 and box[2] <= box[4] + 1 and box[3] <= box[5] + 1, f"the row menu lies at {box[:4]} in a {box[4]}x{box[5]} window"

    # The protected mark of the login's own session (its sshd) shows inside its cell, drawn in a
    # colour other than that of what lies under it.
    session.type(f"{procs}//input[@aria-label='Filter processes']", "sshd")
    mark = f"{procs}//span[contains(@class,'procs-protected')][normalize-space()='protected']"
    session.wait_shown(mark)
    seen, colours = readable(session, mark)
    inside = session.script("""
const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
const r = e.getBoundingClientRect(), cell = e.closest('td').getBoundingClientRect();
return r.left >= cell.left && r.right <= cell.right + 1""", mark)
    assert seen and inside, f"the protected mark: {colours}, inside its cell: {inside}"
finally:
    session.close()
print("small window end to end: ok")
