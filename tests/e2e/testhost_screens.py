"""PNGs of the pages that change a system, taken from the real window on a test host booted for
them (scripts/screenshot): the Cron jobs page (my jobs, the job editor, the raw editor, the
system jobs, the run log) and the Users page (its five tabs, the account and create dialogs).

Usage: testhost_screens.py BINARY OUTDIR (QUARN_TEST_ENV_DIR names the test host's folder; the
program's data folder, QUARN_DATA_DIR, is empty)."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary, out = sys.argv[1:3]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
data = os.environ["QUARN_DATA_DIR"]
session = None


def shoot(name):
    time.sleep(0.5)  # transitions and fonts settle
    path = os.path.join(out, f"{name}.png")
    session.screenshot(path)
    print(path)


def close_modal():
    session.script("[...document.querySelectorAll('.modal button[aria-label=Close]')].pop()?.click()")
    time.sleep(0.3)


# What a server with some scheduled work looks like.
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
on_host(env, f"""crontab -u {login} - <<'EOT'
MAILTO=ops@example.org
# Nightly database dump
15 2 * * * /usr/local/bin/db-dump --gzip >> /var/log/db-dump.log 2>&1
# Rotate uploads
0 */6 * * * find /srv/uploads -mtime +30 -delete
# Weekly report
30 7 * * 1 /usr/local/bin/report --mail
#QUARN-DISABLED */5 * * * * /usr/local/bin/poll-queue
@reboot /usr/local/bin/warm-cache
EOT
printf '# Certificates\\n0 3 * * * root /usr/bin/true renew-certificates\\n' > /etc/cron.d/quarn-certs
logger -t CRON -p cron.info '(root) CMD (/usr/bin/true renew-certificates)'
logger -t CRON -p cron.info '({login}) CMD (/usr/local/bin/db-dump --gzip >> /var/log/db-dump.log 2>&1)'
""")


def cron_screens():
    global session
    add_testhost_server(data, env, login, name="web-1")
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Cron jobs")
        wait_until(lambda: "Nightly database dump" in (text_of(session, ".cron-page") or ""), 60, "the crontab")
        shoot("cron-my-jobs")
        session.script("document.querySelector('.cron-jobs tbody tr').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
        session.wait_shown(modal("Edit job"))
        wait_until(lambda: "Next runs" in (text_of(session, ".modal .cron-preview") or ""), 15, "the preview")
        shoot("cron-job-editor")
        close_modal()
        click_button(session, "Edit raw")
        session.wait_shown("//div[contains(@class,'modal') and starts-with(@aria-label,'Edit raw')]")
        shoot("cron-raw-editor")
        close_modal()
        click_button(session, "Run log", "//div[contains(@class,'page-head')]")
        wait_until(lambda: "renew-certificates" in (text_of(session, ".modal") or ""), 30, "the run log")
        shoot("cron-run-log")
        close_modal()
        session.click("//div[@aria-label='Crontabs']/button[normalize-space()='System jobs']")
        wait_until(lambda: "systemd timers" in (text_of(session, ".cron-page") or ""), 60, "the system jobs")
        shoot("cron-system-jobs")
    finally:
        session.close()


def users_screens():
    global session
    add_testhost_server(data, env, "root", name="web-1")
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Users")
        session.wait_shown("//table[contains(@class,'users-table')]//b[normalize-space()='quarn-nopw']", 60)
        shoot("users")
        for label, name, shown in (("Groups", "users-groups", "quarn-nopw"), ("Sessions", "users-sessions", "Logged in now"),
                                   ("Failed logins", "users-failed", "7 days"), ("Sudo rules", "users-sudo", "parsed OK")):
            session.click(f"//div[@aria-label='Users sections']/button[normalize-space()='{label}']")
            try:
                wait_until(lambda: shown in (text_of(session, ".users-page") or ""), 60, label)
            except AssertionError:
                print(f"the {label} tab did not show {shown!r}", file=sys.stderr)
            shoot(name)
        session.click("//div[@aria-label='Users sections']/button[normalize-space()='Users']")
        session.click("//table[contains(@class,'users-table')]//tr//b[normalize-space()='quarn-key']")
        session.wait_shown(f"{modal('quarn-key')}//div[contains(@class,'users-key')]", 30)
        shoot("users-account")
        close_modal()
        click_button(session, "Create user", "//div[contains(@class,'users-toolbar')]")
        session.wait_shown(modal("Create user"))
        session.type(f"{modal('Create user')}//label[contains(.,'User name')]//input", "deploy")
        session.type(f"{modal('Create user')}//label[contains(.,'Full name')]//input", "Deploy bot")
        shoot("users-create")
        close_modal()
    finally:
        session.close()


cron_screens()
users_screens()
