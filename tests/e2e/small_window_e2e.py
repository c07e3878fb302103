"""The Files and Processes pages on a 1024x700 screen (run by small_window_e2e_itest.sh): each page
fits the window, nothing of it scrolls sideways, its buttons are all inside the window, the path
field shows the whole path, a process row's menu opens inside the window, and the mark of a
protected process shows. The terminal's last output stands above its exit notice, the exit bar
lies across the bottom of its pane with buttons readable in both themes, and with nine servers
open the top bar's tab strip keeps the active tab (the last one with "Add server") in view and
scrolls with the wheel."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import open_connected_page, readable  # noqa: E402
from window_fit import fits, resize  # noqa: E402
from x11_window import KEY_RETURN, scroll_wheel, type_keys, window_origin  # noqa: E402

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
    open_connected_page(session, "Files")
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

    # The terminal's exit bar: across the bottom of the pane, its text first and then the two
    # buttons, each button's text readable on the button in both themes.
    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='Terminal']")
    pane = ".terminal-pane:not([hidden])"
    wait_until(lambda: "$" in (session.script(f"return document.querySelector('{pane} .xterm-rows')?.textContent ?? ''")), 60, "the shell's prompt")
    session.click(f"{pane} .xterm-screen")
    wait_until(lambda: session.script("return document.activeElement?.closest('.xterm') != null"), 10, "the terminal focused")
    type_keys("Quarn", ["echo last-words; exit", KEY_RETURN])
    bar = "//div[contains(@class,'terminal-exited')]"
    session.wait_shown(f"{bar}//button[normalize-space()='Close tab']", 30)
    # The shell's last output stands above the exit notice.
    rows = session.script(f"return [...document.querySelectorAll('{pane} .xterm-rows > div')].map((r) => r.textContent.trim())")
    words = [i for i, r in enumerate(rows) if r == "last-words"]
    notice = [i for i, r in enumerate(rows) if r.startswith("[Process exited with code")]
    assert words and notice and words[-1] < notice[0], f"the last output and the exit notice: {[r for r in rows if r]}"
    shoot("terminal-exited")
    place = session.script(f"""
const bar = document.querySelector('{pane} .terminal-exited'), box = bar.parentElement.getBoundingClientRect();
const r = bar.getBoundingClientRect(), text = bar.querySelector('p').getBoundingClientRect();
const buttons = [...bar.querySelectorAll('button')].map((b) => b.getBoundingClientRect());
return {{bottom: Math.round(box.bottom - r.bottom), left: Math.round(r.left - box.left), right: Math.round(box.right - r.right),
        order: text.right <= buttons[0].left && buttons[0].right <= buttons[1].left,
        row: buttons.every((b) => b.top < text.bottom && b.bottom > text.top)}}""")
    assert place == {"bottom": 12, "left": 12, "right": 18, "order": True, "row": True}, f"the exit bar: {place}"
    for theme in ("light", "dark"):
        session.script(f"document.documentElement.dataset.theme = '{theme}'")
        for label in ("Restart shell", "Close tab"):
            seen, colours = readable(session, f"{bar}//button[normalize-space()='{label}']", min_contrast=3)
            assert seen, f"{label} in the {theme} theme: {colours}"

    # Many servers open: the strip scrolls to the tab made active, the wheel moves it sideways,
    # "Add server" comes last, and no scrollbar shows.
    strip = ".topbar .tabstrip"
    for name in [f"unreachable-{n}" for n in range(1, 9)]:
        session.click("//button[contains(@class,'topbar-nav')][normalize-space()='Servers']")
        card = f"[...document.querySelectorAll('.server-card, tbody tr')].find(c => c.textContent.includes('{name}'))"
        wait_until(lambda: session.script(f"return !!{card}"), 15, f"the card of {name}")
        session.script(f"{card}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}}))")
        wait_until(lambda: session.script(f"return document.querySelector('{strip} [aria-selected=true]')?.textContent.includes('{name}')"),
                   15, f"the tab of {name} active")
    geometry = f"""
const strip = document.querySelector('{strip}'), box = strip.getBoundingClientRect();
const tab = strip.querySelector('[aria-selected=true]').getBoundingClientRect();
return {{inside: tab.left >= box.left - 1 && tab.right <= box.right + 1, scroll: strip.scrollLeft,
        overflows: strip.scrollWidth > strip.clientWidth, bar: strip.offsetHeight - strip.clientHeight,
        last: strip.lastElementChild.getAttribute('aria-label'),
        add: strip.lastElementChild.getBoundingClientRect().right <= box.right + 1}}"""
    seen = session.script(geometry)
    shoot("many-tabs")
    assert seen["overflows"] and seen["inside"] and seen["scroll"] > 0, f"the active tab in the strip: {seen}"
    assert seen["last"] == "Add server" and seen["bar"] == 0, f"the strip's end and scrollbar: {seen}"
    # The last tab made active brings "Add server" after it into view.
    assert seen["add"], f"Add server past the strip's end with the last tab active: {seen}"
    # Back to the first tab by a click after the wheel brought it into view.
    x, y = window_origin("Quarn")
    mid = session.script(f"const b = document.querySelector('{strip}').getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]")
    scroll_wheel(x + mid[0], y + mid[1], -20)
    wait_until(lambda: session.script(f"return document.querySelector('{strip}').scrollLeft === 0"), 10, "the wheel to scroll the strip to its start")
    scroll_wheel(x + mid[0], y + mid[1], 20)
    wait_until(lambda: session.script(f"const s = document.querySelector('{strip}'); return s.scrollLeft >= s.scrollWidth - s.clientWidth - 1"),
               10, "the wheel to scroll the strip to its end")
    add = session.script(f"const s = document.querySelector('{strip}').getBoundingClientRect(), a = document.querySelector('{strip} [aria-label=\"Add server\"]').getBoundingClientRect(); return a.right <= s.right + 1 && a.left >= s.left")
    assert add, "Add server is not in view at the strip's end"
finally:
    session.close()
print("small window end to end: ok")
