"""The Deploy page in the real window against the isolated test host: a "git" account on the host
serves a bare repository over SSH; a new SSH app is created in the editor, its key dialog shows the
deploy key the server made, the key is authorised for the repository, and "Deploy now" opens the
tasks panel and deploys the commit, checked with the checkout and the status on the host.

Usage: deploy_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, "root")
on_host(env, """set -e
id git >/dev/null 2>&1 || useradd -m -d /home/git -s /bin/sh git
usermod -p '*' git
mkdir -p /srv/git /home/git/.ssh
[ -d /srv/git/app.git ] || git init -q --bare -b main /srv/git/app.git
chown -R git:git /srv/git /home/git/.ssh && chmod 700 /home/git/.ssh
su -s /bin/sh git -c 'rm -rf ~/work && git clone -q /srv/git/app.git ~/work 2>/dev/null; cd ~/work &&
  git -c user.name=Dev -c user.email=dev@example.com commit -q --allow-empty -m "Window deploy" && git push -q origin HEAD:main'
rm -rf /var/www/window-app
""")
commit = on_host(env, "su -s /bin/sh git -c 'cd ~/work && git rev-parse --short HEAD'").strip()


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


card = "//div[contains(@class,'deploy-card')][.//h3[normalize-space()='Window app']]"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Deploy")
    session.wait_shown("//*[normalize-space()='No apps yet']", 60)

    # A new SSH app: saved, then its key dialog shows the server's deploy key.
    click_button(session, "New app", "//div[contains(@class,'page-head')]")
    editor = modal("New app")
    session.wait_shown(editor)
    session.type(f"{editor}//label[contains(.,'Name')]//input", "Window app")
    session.type(f"{editor}//label[contains(.,'Repository')]//input", "git@127.0.0.1:/srv/git/app.git")
    session.type(f"{editor}//label[contains(.,'Folder')]//input", "/var/www/window-app")
    session.wait_shown(f"{editor}//*[contains(normalize-space(),'An SSH repository: Quarn creates a deploy key')]")
    click_button(session, "Create", f"{editor}//div[contains(@class,'modal-foot')]")
    key_dialog = modal("Deploy key: Window app")
    session.wait_shown(key_dialog, 60)
    session.wait_shown(f"{key_dialog}//pre[starts-with(normalize-space(),'ssh-ed25519 ')]", 60)
    shown_key = text_of(session, ".deploy-key").strip()
    records = on_host(env, "cat /etc/quarn/deploy/*.json")
    app = json.loads(records.splitlines()[0])
    server_key = on_host(env, f"cat /etc/quarn/deploy/{app['id']}_key.pub").strip()
    check("the dialog shows the key the server made", shown_key == server_key, f"{shown_key!r} / {server_key!r}")
    check("the app record is root's alone", on_host(env, f"stat -c '%U %a' /etc/quarn/deploy/{app['id']}.json").strip() == "root 600")
    on_host(env, f"printf '%s\\n' '{server_key}' >> /home/git/.ssh/authorized_keys && "
                 "chown git:git /home/git/.ssh/authorized_keys && chmod 600 /home/git/.ssh/authorized_keys")
    click_button(session, "Done", key_dialog)
    session.wait_gone(key_dialog)

    # Deployed from the card: the tasks panel opens on the task and the card shows the commit.
    session.wait_shown(f"{card}//*[normalize-space()='Never deployed']", 30)
    click_button(session, "Deploy now", card, timeout=30)
    session.wait_shown("//section[@aria-label='Tasks']", 30)
    session.wait_shown(f"//section[@aria-label='Tasks']//*[contains(normalize-space(),'Deploy Window app')]", 30)
    session.wait_shown(f"{card}//span[normalize-space()='Deployed']", 120)
    check("the card shows the deployed commit", commit in (session.script(
        "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.textContent", card) or ""), commit)
    status = json.loads(on_host(env, f"cat /var/lib/quarn/deploy/{app['id']}/last.json"))
    check("the host's status is ok with that commit", status["status"] == "ok" and status["commit"] == commit, status)
    checkout = on_host(env, "stat -c %U /var/www/window-app/.git; "
                            "su -s /bin/sh www-data -c 'git -C /var/www/window-app log -1 --format=%s'")
    check("the checkout belongs to the app's user and holds the commit", checkout == "www-data\nWindow deploy\n", checkout)
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()
