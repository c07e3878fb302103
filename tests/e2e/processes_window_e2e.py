"""The Processes & Services and Logs pages in the real window against the test host (run by
processes_window_e2e_hosttest.sh), as a user goes through them:

1. Processes: the login's own `sleep 7777` is found by the filter and stopped with TERM through
   its confirmation (no root sentence: it is the login's own); it is gone on the host;
2. Services: quarn-tick is restarted through its confirmation (its main process changes on the
   host); its detail follows the journal live: a line printed after the follow started arrives;
   closing the dialog leaves no followed command on the host;
3. Logs: the journal is read, "Errors" keeps the logger's error line, the search highlights its
   word, and Follow brings a line logged afterwards;
4. Rotation: the new-rule dialog creates /etc/logrotate.d/quarn-e2e, root's, mode 644, and the
   rule shows in the table.
"""

import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from window_fit import fits, resize  # noqa: E402

binary = sys.argv[1]
env = os.environ
shots = env.get("SHOT_DIR")
work = env["E2E_WORK"]
ssh = ["ssh", *env["E2E_SSH_OPTS"].split(), f"{env['E2E_ROOT']}@{env['E2E_HOST']}"]

# The page of the server tab in front: hidden tabs and pages stay in the document.
SHOWN = "[not(ancestor-or-self::*[@hidden])]"


def on_host(command):
    return subprocess.run(ssh + [command], capture_output=True, text=True, timeout=60).stdout.strip()


def modal(title):
    return f"//*[contains(@class,'modal') and @aria-label=\"{title}\"]"


def shoot(name):
    if shots:
        time.sleep(0.5)  # transitions and fonts settle
        session.screenshot(f"{shots}/{name}.png")
        print(f"{shots}/{name}.png")


def toast(words, timeout=60):
    wait_until(lambda: session.script(
        "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes(arguments[0]))", words),
        timeout, f"the notice {words!r}")


def no_followed_command():
    wait_until(lambda: on_host("pgrep -f 'quarn-strea[m]-' || true") == "", 20, "no followed command left on the host")


def dblclick(xpath):
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                   ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))", xpath)


def tail(name, lines=60):
    try:
        with open(os.path.join(work, name), errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError as error:
        return str(error)


session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    wait_until(lambda: session.script("return document.querySelector('.server-card') !== null"), 15, "the server card")
    session.script("document.querySelector('.server-card').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    # The page list stays where it is when the connection brings the server's system name: a
    # click on its way while it moved would land on the page above.
    nav = "//button[contains(@class,'nav-item')][text()='Processes & Services']"
    top = f"return document.evaluate({nav!r}, document, null, 9, null).singleNodeValue.getBoundingClientRect().top"
    connected = "return document.querySelector('.sidebar-head .dot-ok, .sidebar-head .dot-warn') !== null"
    session.wait_shown(nav, 20)
    while_connecting = None if session.script(connected) else session.script(top)
    wait_until(lambda: session.script(connected), 60, "the server connected")
    if while_connecting is not None:
        assert session.script(top) == while_connecting, \
            f"the page list moved from {while_connecting} to {session.script(top)} when the server connected"
    session.click(nav)

    # 1. Processes: TERM to the login's own sleep.
    page = f"//*[contains(@class,'procs-page')]{SHOWN}"
    try:
        session.wait_shown(f"{page}//table[contains(@class,'procs-table')]//tbody/tr", 90)
    except AssertionError:
        # What the page says, and whether the host still runs a command for a new login, so that
        # a listing that never ended and a guest that stopped answering tell themselves apart.
        shown = session.script("return document.querySelector('.procs-page')?.textContent ?? ('no Processes page; the window shows: ' + document.body.innerText.slice(0, 1500))")
        try:
            answer = on_host("echo up")
        except subprocess.TimeoutExpired:
            answer = "no answer within 60 s"
        print(f"the page showed: {shown!r}; a new login's command: {answer!r}", file=sys.stderr)
        raise
    shoot("processes")
    session.type(f"{page}//input[@aria-label='Filter processes']", "7777")
    row = f"{page}//table[contains(@class,'procs-table')]//tr[td[contains(@class,'procs-command')][text()='sleep 7777']]"
    session.wait_shown(row, 30)
    session.click(f"{row}//button[starts-with(@aria-label,'Actions for')]")
    session.click("//button[@role='menuitem'][text()='Stop gracefully (TERM)']")
    ask = modal("Stop gracefully: sleep")
    session.wait_shown(ask)
    question = session.script("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.textContent", ask)
    assert "Ask sleep (PID " in question and "to shut down cleanly (SIGTERM)?" in question, question
    assert "another user" not in question, question
    session.click(f"{ask}//div[contains(@class,'modal-foot')]//button[text()='Stop gracefully']")
    toast("Process stopped")
    assert on_host("pgrep -x -f 'sleep 7777' || true") == "", "sleep 7777 still runs on the host"
    session.wait_gone(row, 30)

    # 2. Services: the whole list fits a 1024x700 screen (long unit names and descriptions); then
    # restart quarn-tick, and follow its journal.
    session.click(f"{page}//div[@role='radiogroup']/button[text()='Services']")
    session.wait_shown(f"{page}//table[contains(@class,'services-table')]//tbody/tr", 60)
    window = session.request("GET", f"/session/{session.id}/window/rect")
    resize(session, 1024, 700)
    fits(session, page, "the Services tab")
    resize(session, window["width"], window["height"])
    session.type(f"{page}//input[@aria-label='Filter services']", "quarn-tick")
    service = f"{page}//table[contains(@class,'services-table')]//tr[.//strong[text()='quarn-tick']]"
    session.wait_shown(service, 60)
    shoot("services")
    before = on_host("systemctl show -p MainPID --value quarn-tick.service")
    session.click(f"{service}//button[text()='Restart']")
    ask = modal("Restart quarn-tick")
    session.click(f"{ask}//div[contains(@class,'modal-foot')]//button[text()='Restart']")
    toast("restarted")
    after = on_host("systemctl show -p MainPID --value quarn-tick.service")
    assert after not in ("", "0", before), f"the main process was {before} and is {after}"
    dblclick(service)
    detail = modal("quarn-tick")
    session.wait_shown(f"{detail}//pre[contains(@class,'service-text')]", 30)
    session.click(f"{detail}//button[@role='radio'][text()='Logs']")
    session.click(f"{detail}//label[contains(.,'Follow live')]/input")
    started = int(on_host("date +%s"))

    def followed_line():
        lines = session.script("return [...document.querySelectorAll('.service-log > div')].map(d => d.textContent)")
        return any(line.split("quarn-tick ")[-1].isdigit() and int(line.split("quarn-tick ")[-1]) > started + 1
                   for line in lines if "quarn-tick " in line)

    wait_until(followed_line, 30, "a journal line printed after the follow started")
    shoot("service-follow")
    session.click(f"{detail}//button[@aria-label='Close']")
    session.wait_gone(detail)
    no_followed_command()

    # 3. Logs: read, severity, search, follow.
    session.click("//button[contains(@class,'nav-item')][text()='Logs']")
    logs = f"//*[contains(@class,'logs-page')]{SHOWN}"
    session.wait_shown(f"{logs}//div[contains(@class,'log-row')]", 60)
    session.click(f"{logs}//*[@aria-label='Severity']/button[text()='Errors']")
    needle = f"{logs}//div[contains(@class,'log-row')][contains(.,'quarn-e2e needle one')]"
    session.wait_shown(needle, 60)
    session.type(f"{logs}//input[@aria-label='Search messages']", "needle")
    wait_until(lambda: session.script("return [...document.querySelectorAll('.log-msg mark')].map(m => m.textContent)")
               == ["needle"], 10, "the search word highlighted")
    shoot("logs")
    session.click(f"{logs}//label[contains(.,'Follow')]/input")
    session.wait_shown(f"{logs}//div[contains(@class,'log-footer')]/span[text()='Following']")
    late = f"{logs}//div[contains(@class,'log-row')][contains(.,'quarn-e2e needle late')]"
    # The stream starts on the host a moment after the box is ticked; a line logged before it
    # ran would not be followed, so one is logged every two seconds until one arrives.
    deadline = time.time() + 40
    while not session.shown(late):
        assert time.time() < deadline, "no followed line arrived"
        on_host("logger -p user.err -t quarn-test 'quarn-e2e needle late'")
        time.sleep(2)
    session.click(f"{logs}//label[contains(.,'Follow')]/input")
    no_followed_command()

    # 4. Rotation: a new rule through the dialog.
    session.click(f"{logs}//div[@role='radiogroup']/button[text()='Rotation and space']")
    session.wait_shown(f"{logs}//table[contains(@class,'rules-table')]//tbody/tr", 60)
    shoot("logs-rotation")
    session.click(f"{logs}//button[contains(.,'New rule')]")
    dialog = modal("New rotation rule")
    session.type(f"{dialog}//input[@placeholder='my-app']", "quarn-e2e")
    session.type(f"{dialog}//input[@placeholder='/srv/app/logs/*.log']", "/var/log/quarn-e2e/*.log")
    shoot("logs-new-rule")
    session.click(f"{dialog}//button[text()=' Create' or text()='Create']")
    toast("Rotation rule created")
    session.wait_gone(dialog)
    session.wait_shown(f"{logs}//table[contains(@class,'rules-table')]//button[normalize-space(.)='quarn-e2e']", 30)
    assert on_host("stat -c '%a %U' /etc/logrotate.d/quarn-e2e") == "644 root", "the rule file is not root's with mode 644"
    session.click(f"{logs}//table[contains(@class,'rules-table')]//button[normalize-space(.)='quarn-e2e']")
    editor = modal("Edit /etc/logrotate.d/quarn-e2e")
    session.wait_shown(f"{editor}//div[contains(@class,'cm-content')]", 30)
    shoot("logs-rule-editor")
    session.click(f"{editor}//button[@aria-label='Close']")
    print("ok: processes, services, logs and rotation in the window")
except BaseException:
    # What the window and its program said last, for a failure seen only in a whole run.
    print("the window showed:", session.script("return document.body.innerText.slice(0, 3000)"), file=sys.stderr)
    print("the program's last output:\n" + tail("window.log"), file=sys.stderr)
    print("the last requests:\n" + tail("trace.log"), file=sys.stderr)
    raise
finally:
    session.close()
