"""The Backups page in the real window against the isolated test host: a new folder plan is created
in the editor, run from its card's "Run now" (the tasks panel opens on the run), and its archive
downloaded from the archives dialog into the desktop's download folder, which the test points at
a folder of its own through XDG_CONFIG_HOME. The archive is checked against the host's copy.

Usage: backups_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import json
import os
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, "root")

# The desktop's download folder: the program reads it from user-dirs.dirs when it starts.
downloads = os.path.join(work, "Downloads")
config = os.path.join(work, "config")
os.makedirs(downloads)
os.makedirs(config)
with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
    f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
os.environ["XDG_CONFIG_HOME"] = config

on_host(env, """set -e
rm -rf /srv/window-site && mkdir -p /srv/window-site/img
echo '<h1>hello</h1>' > /srv/window-site/index.html
head -c 4096 /dev/urandom > /srv/window-site/img/logo.png
""")


def check(what, condition, detail=""):
    if not condition:
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


card = "//div[contains(@class,'backup-card')][.//h3[normalize-space()='Window site']]"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Backups")
    session.wait_shown("//*[normalize-space()='No backup plans']", 60)

    # A new folder plan, made in the editor; its script preview names the folder.
    click_button(session, "New plan", "//div[contains(@class,'page-head')]", timeout=30)
    editor = modal("New backup plan")
    session.wait_shown(editor)
    session.type(f"{editor}//label[span[normalize-space()='Name']]//input", "Window site")
    session.type(f"{editor}//label[span[normalize-space()='Folder']]//input", "/srv/window-site")
    session.click(f"{editor}//summary[normalize-space()='Script that will run']")
    session.wait_shown(f"{editor}//details//pre[contains(.,\"-- 'srv/window-site'\")]", 30)
    click_button(session, "Create plan", f"{editor}//div[contains(@class,'modal-foot')]")
    session.wait_gone(editor, 60)
    session.wait_shown(f"{card}//span[normalize-space()='Not run yet']", 60)
    plan_id = session.script(
        "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.dataset.plan", card)
    record = json.loads(on_host(env, f"cat /etc/quarn/backups/{plan_id}.json"))
    check("the host holds the plan", record["name"] == "Window site" and record["target"] == "/srv/window-site", record)
    check("root's crontab runs it", on_host(env, "crontab -l").count(f"# quarn-backup:{plan_id}\n") == 1)

    # Run now: the tasks panel opens on the run and the card shows its outcome.
    click_button(session, "Run now", card, timeout=30)
    session.wait_shown("//section[@aria-label='Tasks']", 30)
    session.wait_shown("//section[@aria-label='Tasks']//*[contains(normalize-space(),'Backup: Window site')]", 30)
    session.wait_shown(f"{card}//span[normalize-space()='Last run OK']", 120)
    status = json.loads(on_host(env, f"cat /var/backups/quarn/plans/{plan_id}/last.json"))
    check("the host's status is ok", status["status"] == "ok" and status["size"] > 0, status)

    # The archive, downloaded from the archives dialog into the download folder.
    click_button(session, "Archives…", card, timeout=30)
    archives = modal("Archives: Window site")
    session.wait_shown(archives)
    name = os.path.basename(status["file"])
    row = f"{archives}//tr[td[normalize-space()='{name}']]"
    session.wait_shown(row)
    click_button(session, "Download", row)
    saved = os.path.join(downloads, name)
    wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) == status["size"], 60, f"{saved}")
    session.wait_shown(f"//*[contains(normalize-space(),'Saved to {saved}')]", 30)
    with tarfile.open(saved) as archive:
        members = sorted(archive.getnames())
    check("the downloaded archive holds the folder",
          members == ["srv/window-site", "srv/window-site/img", "srv/window-site/img/logo.png",
                      "srv/window-site/index.html"], members)
    check("the host's archive is the same size", int(on_host(env, f"stat -c %s '{status['file']}'")) == os.path.getsize(saved))
    check("no download copy is left on the host", on_host(env, "ls /tmp | grep -c quarn-dl- || true").strip() == "0")
    check("nothing else was saved", os.listdir(downloads) == [name], os.listdir(downloads))
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()
