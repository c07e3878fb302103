"""The Cron jobs page in the real window against the isolated test host, checked against the
host's own `crontab -l`: a daily job added in the job editor (its preview shows the summary and
the next runs), disabled and enabled again, run now (its task ends with "[exit status 0]"), the
crontab edited as text with a line cron would not understand (saved on the second try), the job
deleted; another user's crontab, the system jobs with anacron and a timer, and the run log.

Usage: cron_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import (add_testhost_server, click_button, modal, on_host, open_server_page,  # noqa: E402
                             readable, testhost_env, text_of)

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, login)

# The login starts without a crontab; another user has one; a line for the run log.
on_host(env, f"crontab -r -u {login} 2>/dev/null; echo '15 2 * * * /usr/bin/true other' | crontab -u quarn-key -; "
             "logger -t CRON -p cron.info '(root) CMD (quarn window marker)'")


def crontab():
    return on_host(env, f"crontab -l -u {login} 2>&1 || true")


def page_text():
    return text_of(session, ".cron-page") or ""


def row_with(text):
    return f"//table[contains(@class,'cron-jobs')]//tr[.//*[normalize-space()='{text}']]"


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


job_line = "30 3 * * * echo quarn-window-job"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Cron jobs")
    # The header: the service badge and the server's clock; the login's empty crontab.
    wait_until(lambda: "cron running" in page_text(), 60, "the cron service badge")
    session.wait_shown(f"//div[contains(@class,'empty-state')]//h2[normalize-space()='No cron jobs for {login}']", 30)
    for label in ("cron running", f"{login} (you)"):
        ok, colours = readable(session, f"//div[contains(@class,'cron-page')]//span[normalize-space()='{label}']")
        check(f"the label {label!r} can be read", ok, colours)
    check("the server clock is shown", "Etc/UTC" in (text_of(session, ".cron-clock") or ""), text_of(session, ".cron-clock"))

    # A daily job through the editor, with its preview.
    click_button(session, "Add job", "//div[contains(@class,'empty-state')]")
    editor = modal("Add job")
    session.wait_shown(editor)
    session.click(f"{editor}//select[@aria-label='Schedule']/option[@value='daily']")
    session.click(f"{editor}//select[@aria-label='Hour']/option[@value='3']")
    session.click(f"{editor}//select[@aria-label='Minute']/option[@value='30']")
    session.type(f"{editor}//input[@aria-label='Command']", "echo quarn-window-job")
    session.type(f"{editor}//input[@aria-label='Label']", "Window job")
    preview = lambda: text_of(session, ".modal .cron-preview") or ""
    wait_until(lambda: "Every day at 03:30" in preview() and "Next runs (Etc/UTC)" in preview(), 15, "the preview")
    check("the preview shows the summary and three next runs", preview().count(" 03:30") >= 3, preview())
    click_button(session, "Add job", f"{editor}//div[contains(@class,'modal-foot')]")
    session.wait_gone(editor, 30)
    session.wait_shown(row_with("Window job"), 30)
    check("the job is in the crontab", f"# Window job\n{job_line}\n" in crontab(), crontab())
    check("the job is listed with its schedule", "Every day at 03:30" in page_text(), page_text())

    # Disabled (after the question) and enabled again.
    session.click(f"{row_with('Window job')}//input[@aria-label='Disable']")
    click_button(session, "Disable", modal("Disable this job?"))
    session.wait_shown(f"{row_with('Window job')}[contains(@class,'cron-disabled')]", 30)
    wait_until(lambda: f"#QUARN-DISABLED {job_line}" in crontab(), 10, "the disabled line")
    print("ok: disabled")
    session.click(f"{row_with('Window job')}//input[@aria-label='Enable' and not(@disabled)]")
    session.wait_shown(f"{row_with('Window job')}[not(contains(@class,'cron-disabled'))]", 30)
    wait_until(lambda: f"\n{job_line}\n" in crontab() and "#QUARN-DISABLED" not in crontab(), 10, "the enabled line")
    print("ok: enabled again")

    # Run now: a "Cron" task in the drawer with the job's output.
    session.click(f"{row_with('Window job')}//button[@aria-label='Run now']")
    click_button(session, "Run now", modal("Run this job now?"))
    output = lambda: text_of(session, ".drawer .task-output") or ""
    wait_until(lambda: "[exit status 0]" in output(), 60, "the task's exit status")
    check("the run's output", output().startswith("quarn-window-job"), output())
    check("the task is a Cron task", " · Cron · " in (text_of(session, ".drawer .task-row") or ""),
          text_of(session, ".drawer .task-row"))
    session.click(".drawer button[aria-label=Close]")

    # The whole text with a line the page does not understand (a range that runs backwards, which
    # Debian's crontab takes): the first save warns, the second installs it.
    click_button(session, "Edit raw")
    raw = f"//div[contains(@class,'modal') and starts-with(@aria-label,'Edit raw')]"
    editor = f"{raw}//div[contains(@class,'cm-content')]"
    session.wait_shown(editor, 30)
    # Ctrl+End first (modifiers are let go at the end of each typing): the code editor takes the
    # focus with its cursor at the start.
    session.type(editor, "\ue009\ue010", clear=False)
    session.type(editor, "5-1 * * * * /usr/bin/true backwards\ue007", clear=False)
    click_button(session, "Save crontab", raw)
    session.wait_shown(f"{raw}//*[@role='alert']", 15)
    warning = text_of(session, ".modal .pre-line") or ""
    check("the first save warns about the line", warning.startswith("These lines do not look like valid cron entries:\nLine 3: 5-1 * * * * /usr/bin/true backwards"), warning)
    check("nothing was written yet", "backwards" not in crontab(), crontab())
    click_button(session, "Save crontab", raw)
    session.wait_gone(raw, 30)
    check("the second save writes it", "\n5-1 * * * * /usr/bin/true backwards\n" in crontab(), crontab())
    wait_until(lambda: "1 line in this crontab could not be interpreted and is left untouched." in page_text(), 15,
               "the warning about the line")
    print("ok: the page warns about the line")

    # Deleted through the row's menu.
    session.click(f"{row_with('Window job')}//button[@aria-label='More']")
    session.click("//div[@role='menu']//*[normalize-space()='Delete…']")
    click_button(session, "Delete", modal("Delete this job?"))
    session.wait_gone(row_with("Window job"), 30)
    check("the job is gone from the crontab", "quarn-window-job" not in crontab() and "Window job" not in crontab(), crontab())

    # Another user's crontab.
    session.click("//div[@aria-label='Crontabs']/button[normalize-space()='Other users']")
    wait_until(lambda: "/usr/bin/true other" in page_text(), 30, "quarn-key's job")
    check("the other user's job runs as them", "quarn-key" in (text_of(session, "table.cron-jobs tbody") or ""))

    # The system jobs: /etc/crontab, anacron's periodic folders, the timers.
    session.click("//div[@aria-label='Crontabs']/button[normalize-space()='System jobs']")
    wait_until(lambda: "systemd timers" in page_text(), 60, "the system jobs")
    text = page_text()
    for expected in ("/etc/crontab", "/etc/cron.daily", "Run by anacron every day", "apt-daily.timer"):
        check(f"the system jobs show {expected}", expected in text)

    # The run log: the journal, with the line written on the host.
    click_button(session, "Run log", "//div[contains(@class,'page-head')]")
    log = modal("Cron run log")
    session.wait_shown(log)
    wait_until(lambda: "quarn window marker" in (text_of(session, ".modal") or ""), 30, "the marker in the log")
    check("the log names its source", "Source: systemd journal" in text_of(session, ".modal"), text_of(session, ".modal"))
    session.click(f"{log}//button[@aria-label='Close']")
    session.wait_gone(log)
    print("ok: the run log")
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()
