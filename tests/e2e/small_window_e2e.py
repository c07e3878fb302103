"""The Files and Processes pages on a 1024x700 screen (run by small_window_e2e_itest.sh): each page
fits the window, nothing of it scrolls sideways, its buttons are all inside the window, the path
field shows the whole path, and a process row's menu opens inside the window."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402

binary = sys.argv[1]
shots = os.environ.get("SHOT_DIR")
SHOWN = "[not(ancestor-or-self::*[@hidden])]"

# What of the page in front lies outside the window or scrolls sideways: the elements that reach
# past the window's right edge (those inside a box that scrolls or clips them sideways are judged
# by that box), and every box that scrolls sideways. Each is named by its tag, classes and text.
OVERFLOW = """
const page = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '')
  + (e.textContent ? ' "' + e.textContent.trim().slice(0, 30) + '"' : '') + (e.ariaLabel ? ' [' + e.ariaLabel + ']' : '');
const clipped = (e) => {
  for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
    const o = getComputedStyle(p).overflowX;
    if (o !== 'visible') return p;
  }
  return null;
};
const found = [];
for (let p = page; p && p !== document.documentElement; p = p.parentElement) {
  if (p.scrollWidth > p.clientWidth + 1 && getComputedStyle(p).overflowX !== 'hidden') found.push('scrolls sideways: ' + name(p).slice(0, 60));
}
if (document.documentElement.scrollWidth > innerWidth + 1) found.push('the document scrolls sideways');
for (const e of page.querySelectorAll('*')) {
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const box = clipped(e);
  const edge = box ? Math.min(innerWidth, box.getBoundingClientRect().right) : innerWidth;
  if (r.right > edge + 1) found.push(name(e) + ' ends at ' + Math.round(r.right) + ' past ' + Math.round(edge));
  if (e.matches('.table-card, .card') && e.scrollWidth > e.clientWidth + 1) found.push('scrolls sideways: ' + name(e).slice(0, 60));
}
return found.slice(0, 12);
"""


def shoot(name):
    if shots:
        time.sleep(0.5)  # transitions and fonts settle
        session.screenshot(f"{shots}/{name}.png")
        print(f"{shots}/{name}.png")


def fits(page, what):
    left = session.script(OVERFLOW, page)
    assert not left, f"{what} at 1024x700: {left}"


session = Session(binary)
try:
    session.wait_for_page()
    # The window as the desktop gives it on such a screen: the whole screen, no more.
    session.request("POST", f"/session/{session.id}/window/rect", {"x": 0, "y": 0, "width": 1024, "height": 700})
    wait_until(lambda: session.script("return innerWidth <= 1024 && innerHeight <= 700"), 15, "the window at 1024x700")
    wait_until(lambda: session.script("return document.querySelector('.server-card') !== null"), 15, "the server card")
    session.script("document.querySelector('.server-card').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    connected = "return document.querySelector('.sidebar-head .dot-ok, .sidebar-head .dot-warn') !== null"
    wait_until(lambda: session.script(connected), 60, "the server connected")

    # Files: the login's home folder, listed.
    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='Files']")
    files = f"//*[contains(@class,'files-page')]{SHOWN}"
    session.wait_shown(f"{files}//tbody/tr", 60)
    field = f"{files}//input[@aria-label='Path']"
    session.wait_shown(f"{files}//button[@aria-label='Refresh'][not(.//*[contains(@class,'spinner')])]", 60)
    session.type(field, os.environ["E2E_FOLDER"])
    session.type(field, "\ue007", clear=False)  # Enter
    session.wait_shown(f"{files}//tbody/tr[.//*[contains(@class,'file-name-text')][text()='january.pdf']]", 60)
    shoot("files-1024")
    fits(files, "the Files page")
    path = session.script(
        "const f = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " return [f.value, f.scrollWidth, f.clientWidth]", field)
    assert path[0] == os.environ["E2E_FOLDER"] and path[1] <= path[2] + 1, f"the path field cuts {path[0]!r} ({path[1]} px in {path[2]})"

    # Processes: the whole table, and the menu of its last row inside the window.
    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='Processes & Services']")
    procs = f"//*[contains(@class,'procs-page')]{SHOWN}"
    session.wait_shown(f"{procs}//table[contains(@class,'procs-table')]//tbody/tr", 60)
    shoot("processes-1024")
    fits(procs, "the Processes page")
    last = f"({procs}//table[contains(@class,'procs-table')]//tbody/tr)[last()]//button[starts-with(@aria-label,'Actions for')]"
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.scrollIntoView({block: 'center'})", last)
    session.click(last)
    menu = f"{procs}//div[@role='menu']"
    session.wait_shown(menu)
    shoot("processes-menu-1024")
    box = session.script("const r = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                         ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]", menu)
    assert box[0] >= 0 and box[1] >= 0 and box[2] <= box[4] + 1 and box[3] <= box[5] + 1, f"the row menu lies at {box[:4]} in a {box[4]}x{box[5]} window"
finally:
    session.close()
print("small window end to end: ok")
