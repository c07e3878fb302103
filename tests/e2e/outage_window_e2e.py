"""A server's pages through an outage, in the real window against the isolated test host: with a
shell in /etc showing a marker and the Cron jobs page's "Add job" dialog half filled in, the host's
sshd is stopped (its connections with it) for longer than a reconnect attempt and started again.
The pages stay where they were under the connection's gate: the dialog keeps its typed command,
the terminal keeps its output and shows "The connection closed." with "Restart shell", which
starts a new shell in the same view. Then the Logs page, first shown under the gate of a second
outage while its reads fail, reads its sources and entries once the connection is back.

Usage: outage_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from x11_window import KEY_RETURN, type_keys  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, open_server_page, testhost_env  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, env["QUARN_TESTHOST_SUDOPW_USER"])

SCREEN_TEXT = """
const rows = document.querySelector('.terminal-pane:not([hidden]) .xterm-rows');
return rows ? [...rows.children].map((r) => r.textContent).join('\\n') : '';
"""


def guest(script):
    """Runs a script in the guest without the network link (sshd is down for part of the test)."""
    subprocess.run([os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/guest-exec"),
                    os.environ["QUARN_TEST_ENV_DIR"], "sh", "-c", script], check=True)


def nav(title):
    session.click(f"//button[contains(@class,'nav-item')][normalize-space()='{title}']")


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


screen = lambda: session.script(SCREEN_TEXT)
gate = lambda: session.script("return document.querySelector('.gate-over')?.textContent ?? null")
command = "echo quarn-outage-job"
editor = modal("Add job")
field = f"{editor}//input[@aria-label='Command']"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Terminal")
    wait_until(lambda: "$" in screen(), 40, "the shell's prompt")
    session.click(".terminal-pane:not([hidden]) .xterm-screen")
    wait_until(lambda: session.script("return document.activeElement?.closest('.xterm') != null"),
               10, "the terminal to take the focus")
    type_keys("Quarn", ["cd /etc && echo quarn-outage-$((6*7))", KEY_RETURN])
    wait_until(lambda: "\nquarn-outage-42" in screen(), 30, "the marker in the shell")

    nav("Cron jobs")
    click_button(session, "Add job", "", 60)
    session.wait_shown(editor)
    session.type(field, command)

    # The host's sshd goes, and the login's connections with it, for longer than one attempt.
    guest(f"systemctl stop ssh.service && loginctl terminate-user {env['QUARN_TESTHOST_SUDOPW_USER']}")
    wait_until(lambda: "Connecting to" in (gate() or ""), 60, "the gate over the pages")
    down = time.monotonic()
    wait_until(lambda: time.monotonic() - down > 15, 30, "an outage of 15 s")
    check("the dialog is still open under the gate", session.shown(editor))
    guest("systemctl start ssh.service")
    wait_until(lambda: gate() is None, 120, "the connection back")

    check("the dialog kept the typed command", session.script(
        "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.value", field) == command)
    click_button(session, "Cancel", editor)
    session.wait_gone(editor)

    nav("Terminal")
    wait_until(lambda: session.shown("//div[contains(@class,'terminal-exited')]//p[normalize-space()='The connection closed.']"),
               30, "the closed terminal's notice")
    check("the shell's earlier output is kept", "\nquarn-outage-42" in screen(), screen())
    click_button(session, "Restart shell", "//div[contains(@class,'terminal-exited')]")
    wait_until(lambda: not session.shown("//div[contains(@class,'terminal-exited')]"), 30, "the restarted shell")
    wait_until(lambda: screen().count("$") >= 2, 40, "the new shell's prompt")
    print("ok: a new shell started in the same view")

    # A page first shown while the server is down: Logs, chosen under the gate, whose first
    # reads fail. Once the connection is back it reads again, with its sources and entries.
    nav("Overview")
    guest(f"systemctl stop ssh.service && loginctl terminate-user {env['QUARN_TESTHOST_SUDOPW_USER']}")
    wait_until(lambda: gate() is not None, 60, "the gate over the pages again")
    nav("Logs")
    logs = "//div[contains(@class,'page-host')][not(@hidden)]//div[contains(@class,'log-viewer')]"
    wait_until(lambda: session.shown(f"{logs}//div[contains(@class,'error-box')]"), 60, "the Logs page's failed read under the gate")
    guest("systemctl start ssh.service")
    wait_until(lambda: gate() is None, 120, "the connection back")
    source = f"{logs}//select[@aria-label='Log source'][not(@disabled)]/optgroup"
    wait_until(lambda: session.shown(source), 60, "the log sources read again")
    wait_until(lambda: session.shown(f"{logs}//div[contains(@class,'log-row')]"), 60, "the journal's entries")
    check("the failed read's error is gone", not session.shown(f"{logs}//div[contains(@class,'error-box')]"))
finally:
    session.close()
