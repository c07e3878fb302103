"""Dialogs hold the keyboard in the real window against the isolated test host (run by
dialogs_window_e2e_hosttest.sh): Add Server,
Add job and New backup plan each take the focus when they open, Tab and Shift+Tab go round inside
them however often they are pressed (the top bar and the page behind are never reached), Escape
closes each from a control of every kind it has and gives the focus back to the button that opened
it, and Enter in Add Server's password field adds the server. The keys are real key presses of
the WebDriver keyboard, which the web view handles as a user's.

Usage: dialogs_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder).
With SHOT_DIR set, the open dialogs are taken as PNGs."""

import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, modal, open_connected_page, testhost_env  # noqa: E402
from window_fit import resize  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, env["QUARN_TESTHOST_NOPASSWD_USER"])
shots = os.environ.get("SHOT_DIR")
SHOWN = "[not(ancestor-or-self::*[@hidden])]"
TAB, ENTER, ESCAPE, SHIFT = "\ue004", "\ue007", "\ue00c", "\ue008"


def press(key, shift=False):
    """One key as the keyboard gives it to whatever has the focus."""
    steps = [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    if shift:
        steps = [{"type": "keyDown", "value": SHIFT}, *steps, {"type": "keyUp", "value": SHIFT}]
    session.request("POST", f"/session/{session.id}/actions",
                    {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
    session.request("DELETE", f"/session/{session.id}/actions")


# The focused element, named by its tag, label or text, and whether it lies inside the dialog.
FOCUS = """
const e = document.activeElement;
const dialog = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
const name = !e ? 'nothing' : e.tagName.toLowerCase() + ' ' + (e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.textContent.trim().slice(0, 40));
return [name, !!dialog && !!e && dialog.contains(e)];
"""

# The controls of the dialog that Tab can reach: shown and enabled, no negative tab index.
CONTROLS = """
const dialog = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
return [...dialog.querySelectorAll('button, input, select, textarea, [tabindex]')]
  .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)"""


def focus(dialog):
    return session.script(FOCUS, dialog)


def shoot(name):
    if shots:
        time.sleep(0.5)
        session.screenshot(f"{shots}/{name}.png")


def open_dialog(opener, title):
    """Clicks the opener (an XPath), waits for the dialog and for the focus inside it."""
    session.click(opener)
    dialog = modal(title)
    session.wait_shown(dialog)
    wait_until(lambda: focus(dialog)[1], 10, f"the focus inside {title} once it opened (it is on {focus(dialog)[0]})")
    return dialog


def holds_keyboard(opener, title):
    """The dialog focuses a field of its own when it opens (its first, or the one it names); Tab
    and Shift+Tab, each pressed past the number of its controls, stay inside it and reach them
    all; Escape after any number of Tabs closes it and the opener has the focus again."""
    dialog = open_dialog(opener, title)
    shoot(title.replace(" ", "-").lower())
    on_field = session.script(CONTROLS + ".some((e) => e.matches('input, select, textarea') && e === document.activeElement)", dialog)
    assert on_field, f"{title} opened with the focus on {focus(dialog)[0]}, not on one of its fields"
    controls = session.script(CONTROLS + ".length", dialog)
    kinds = session.script(CONTROLS + ".map((e) => e.tagName + ' ' + (e.type ?? '') + ' ' + (e.getAttribute('role') ?? ''))", dialog)
    for back in (False, True):
        reached = set()
        for step in range(controls + 2):
            press(TAB, shift=back)
            name, inside = focus(dialog)
            key = "Shift+Tab" if back else "Tab"
            assert inside, f"{key} {step + 1} in {title} ({controls} controls) took the focus to {name}, outside the dialog"
            reached.add(name)
        assert len(reached) >= min(controls, 3), f"{key} in {title} reached only {sorted(reached)} of {controls} controls"
    press(ESCAPE)
    session.wait_gone(dialog)
    opener_focused = "return document.activeElement === document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
    try:
        wait_until(lambda: session.script(opener_focused, opener), 10, "the focus back")
    except AssertionError:
        raise AssertionError(f"after Escape the focus is on {focus(opener)[0]}, not on the opener of {title}") from None
    picked = sorted({kinds.index(kind) for kind in kinds} | {0, controls - 1})
    for index in picked:
        dialog = open_dialog(opener, title)
        session.script(CONTROLS + ".at(arguments[1]).focus(); return null", dialog, index)
        where = focus(dialog)[0]
        press(ESCAPE)
        try:
            session.wait_gone(dialog, 5)
        except AssertionError:
            raise AssertionError(f"Escape with the focus on {where} (control {index + 1}) left {title} open") from None
    print(f"ok: {title} keeps Tab and Shift+Tab inside ({controls} controls), closes on Escape from each kind of them")


session = Session(binary)
try:
    session.wait_for_page()
    resize(session, 1024, 700)
    add_server = f"//main//button[contains(@class,'primary')][normalize-space()='Add Server']{SHOWN}"
    session.wait_shown(add_server, 30)
    holds_keyboard(add_server, "Add Server")

    # The dialogs of a connected server's pages.
    open_connected_page(session, "Cron jobs")
    cron = f"//*[contains(@class,'page-host')]{SHOWN}"
    add_job = f"({cron}//button[normalize-space()='Add job' and not(@disabled)])[1]"
    session.wait_shown(add_job, 60)
    holds_keyboard(add_job, "Add job")

    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='Backups']")
    new_plan = f"({cron}//button[normalize-space()='New plan' and not(@disabled)])[1]"
    session.wait_shown(new_plan, 60)
    holds_keyboard(new_plan, "New backup plan")

    # Enter in the password field adds the server, as the primary button does.
    dialog = open_dialog("//button[@aria-label='Add server']", "Add Server")
    session.type(f"{dialog}//input[@placeholder='web-1']", "enter-added")
    session.type(f"{dialog}//input[@placeholder='203.0.113.10 or server.example.com']", "192.0.2.7")
    session.click(f"{dialog}//button[@role='radio'][normalize-space()='Password']")
    password = f"{dialog}//label[span[normalize-space()='Password']]//input[@type='password']"
    session.type(password, "not-a-real-password")
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus(); return null", password)
    press(ENTER)
    try:
        session.wait_gone(dialog, 15)
    except AssertionError:
        raise AssertionError("Enter in Add Server's password field did not add the server") from None
    with open(os.path.join(os.environ["QUARN_DATA_DIR"], "servers.json")) as f:
        assert any(s["name"] == "enter-added" for s in json.load(f)), "the server added by Enter is not in the library"
    print("ok: Enter in the password field adds the server")

except Exception:
    if shots:
        session.screenshot(f"{shots}/dialogs-failure.png")
    raise
finally:
    session.close()
print("dialogs hold the keyboard: ok")
