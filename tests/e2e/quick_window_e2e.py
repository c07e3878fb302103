"""The Quick actions page in the real window against the isolated test host: the page reads the
host's state into its groups; the cleanup sheet shows the planted files, cleans them after the
confirmation and the tasks panel shows the task, and a cleanup with a failed step shows what it
freed with the failure; the host name sheet renames the host. Each change
is checked on the host over plain ssh.

Usage: quick_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
# The public address stand-in is not needed here: an address that refuses gives "Could not be
# determined" at once.
os.environ["QUARN_PUBLIC_IP_URL"] = f"http://{env['QUARN_TESTHOST_LINK_ADDR']}:9/ip"
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, env["QUARN_TESTHOST_NOPASSWD_USER"])
on_host(env, """set -e
head -c 400000 /dev/zero > /var/log/window-planted.log.1
head -c 300000 /dev/zero > /var/tmp/window-old && touch -d '30 days ago' /var/tmp/window-old
""")


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def row(name):
    return f"//div[@data-row='{name}']"


session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Quick actions")
    hostname = on_host(env, "hostname").strip()
    session.wait_shown(f"//div[contains(@class,'page-head')]//span[normalize-space()='{hostname}']", 60)
    groups = session.script("return [...document.querySelectorAll('.qa-group h3')].map(h => h.textContent)")
    check("the five groups", groups == ["Updates & restarts", "Security", "Performance", "Disk space", "General"], groups)
    session.wait_shown(f"{row('sshPort')}//span[normalize-space()='22']", 30)
    check("the SSH login rules come from sshd -T", "Root login" in (text_of(session, "[data-row=sshLogin]") or ""))
    session.wait_shown(f"{row('publicIp')}//span[normalize-space()='Could not be determined']", 60)
    session.wait_shown(f"{row('cleanup')}//span[contains(normalize-space(),'reclaimable')]", 120)

    # The cleanup sheet: the planted files show in their categories; cleaning runs as a task.
    click_button(session, "Scan…", row("cleanup"))
    sheet = modal("Disk cleanup")
    session.wait_shown(f"{sheet}//*[contains(normalize-space(),'compressed or numbered files in /var/log')]")
    click_button(session, "Clean selected…", f"{sheet}//div[contains(@class,'modal-foot')]")
    confirm = "//div[contains(@class,'modal') and starts-with(@aria-label,'Delete about')]"
    session.wait_shown(confirm)
    check("the confirmation names what goes", "rotated logs" in (session.script(
        "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.textContent", confirm) or ""))
    click_button(session, "Clean", confirm)
    session.wait_shown("//section[@aria-label='Tasks']//*[contains(normalize-space(),'Disk cleanup')]", 30)
    wait_until(lambda: "Last cleanup freed" in (text_of(session, "[data-row=cleanup]") or ""), 180, "the freed size on the row")
    left = on_host(env, "ls /var/log/window-planted.log.1 /var/tmp/window-old 2>/dev/null; echo END")
    check("the planted files are gone", left == "END\n", left)

    # apt's lock held by another program: the package cache step fails and so does the task, and
    # what the other steps freed still shows with the failure.
    on_host(env, """head -c 300000 /dev/zero > /var/log/window-again.log.1
setsid python3 -c 'import fcntl, time; f = open("/var/cache/apt/archives/lock", "w"); fcntl.lockf(f, fcntl.LOCK_EX); print("HELD", flush=True); time.sleep(600)' > /tmp/lock-held < /dev/null 2>&1 &
echo $! > /tmp/lock-pid
for i in $(seq 1 100); do grep -q HELD /tmp/lock-held && break; sleep 0.1; done
grep -q HELD /tmp/lock-held
""")
    click_button(session, "Clean selected…", f"{sheet}//div[contains(@class,'modal-foot')]", 60)
    session.wait_shown(confirm)
    click_button(session, "Clean", confirm)
    toasts = "return [...document.querySelectorAll('.toast-error')].map(t => t.textContent)"
    wait_until(lambda: any(t.startswith("A cleanup step failed; its log is in the tasks panel. Freed ")
                           for t in session.script(toasts)), 180, "the failure with the freed size")
    on_host(env, "kill $(cat /tmp/lock-pid); rm -f /tmp/lock-pid /tmp/lock-held")
    left = on_host(env, "ls /var/log/window-again.log.1 2>/dev/null; echo END")
    check("the other steps ran", left == "END\n", left)
    session.script("[...document.querySelectorAll('.modal button[aria-label=Close]')].pop()?.click()")
    session.wait_gone(sheet)

    # The host name sheet, with the tasks panel closed.
    session.click("//section[@aria-label='Tasks']//button[@aria-label='Close']")
    session.wait_gone("//section[@aria-label='Tasks']")
    click_button(session, "Rename", row("hostname"))
    sheet = modal("Hostname")
    session.wait_shown(sheet)
    session.type(f"{sheet}//input[@aria-label='Hostname']", "web_1")
    session.wait_shown(f"{sheet}//*[normalize-space()='Use only letters, digits, hyphens and dots.']")
    session.type(f"{sheet}//input[@aria-label='Hostname']", "web-window.example.lan")
    click_button(session, "Rename", f"{sheet}//div[contains(@class,'modal-foot')]")
    session.wait_gone(sheet, 60)
    session.wait_shown(f"{row('hostname')}//span[normalize-space()='web-window.example.lan']", 60)
    hosts = on_host(env, "hostname; grep '^127.0.1.1' /etc/hosts")
    check("the host is renamed with its hosts line", hosts == "web-window.example.lan\n127.0.1.1\tweb-window.example.lan web-window\n", hosts)

    # The SSH login rules sheet: keys only, every step done, sshd agreeing, the row updated.
    click_button(session, "Change", row("sshLogin"))
    sheet = modal("SSH login rules")
    session.wait_shown(sheet)
    session.click(f"{sheet}//input[@type='checkbox']")
    session.wait_shown(f"{sheet}//*[normalize-space()='SSH keys only']")
    click_button(session, "Apply…", f"{sheet}//div[contains(@class,'modal-foot')]")
    confirm = modal("Change SSH login rules?")
    session.wait_shown(confirm)
    click_button(session, "Apply", confirm)
    session.wait_shown(f"{sheet}//*[normalize-space()='The new login rules are active.']", 180)
    states = session.script("return [...document.querySelectorAll('.qa-step')].map(s => s.className)")
    check("the five steps are done", states == ["qa-step done"] * 5, states)
    rules = on_host(env, "sshd -T | grep -E '^(passwordauthentication|permitrootlogin) ' | sort; ls /etc/ssh/quarn-rollback.sh 2>/dev/null; echo END")
    check("sshd takes the new rules and the rollback is cancelled",
          rules == "passwordauthentication no\npermitrootlogin without-password\nEND\n", rules)
    click_button(session, "Close", f"{sheet}//div[contains(@class,'modal-foot')]")
    session.wait_gone(sheet)
    session.wait_shown(f"{row('sshLogin')}//span[normalize-space()='Keys only']", 60)
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()
