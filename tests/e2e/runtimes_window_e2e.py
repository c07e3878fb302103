"""The Runtimes page and the PM2 tab in the real window against the isolated test host, checked
against the host itself: a Node.js build is installed from a stand-in of the Node.js download site
(on this machine's end of the link, the only place the guest reaches) and made the system default
from its row; on the PHP tab a module of Debian's PHP 8.2 is switched off after the question and on
again; on the PM2 tab an app is started through the start dialog and its log followed; the
server overview's PM2 tile opens the PM2 tab.

Usage: runtimes_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder,
E2E_PM2_STAGE a folder with npm's global install of pm2; with SHOT_DIR set the screens are saved
there as PNGs)."""

import hashlib
import http.server
import io
import json
import os
import subprocess
import sys
import tarfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
work = os.environ["E2E_WORK"]
shots = os.environ.get("SHOT_DIR")
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, login, name="web-1")
session = None


def shoot(name):
    if shots:
        time.sleep(0.5)
        session.screenshot(os.path.join(shots, f"{name}.png"))


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def press(xpath, timeout=30):
    """Clicks a button as the page's own handler gets it: a toast of the last action may lie over
    the buttons near the window's foot."""
    button = f"{xpath}[not(@disabled)]"
    session.wait_shown(button, timeout)
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.click()", button)


def close_tasks():
    """Folds the tasks drawer away, so that the screens show the page."""
    drawer = "//section[@aria-label='Tasks']"
    if session.shown(drawer):
        press(f"{drawer}//button[@aria-label='Close']")
        session.wait_gone(drawer)


def page_text():
    return text_of(session, ".page") or ""


# The Node.js download site: its release index and one official-looking build, a program that
# prints its version, with the published checksums.
site = os.path.join(work, "site")
version = "22.11.0"
folder = f"node-v{version}-linux-x64"
os.makedirs(f"{site}/dist/v{version}")
packed = io.BytesIO()
with tarfile.open(fileobj=packed, mode="w:gz") as tar:
    for name, text in (("node", f"v{version}"), ("npm", "10.9.0"), ("npx", "10.9.0")):
        program = f"#!/bin/sh\necho {text}\n".encode()
        info = tarfile.TarInfo(f"{folder}/bin/{name}")
        info.size, info.mode = len(program), 0o755
        tar.addfile(info, io.BytesIO(program))
archive = packed.getvalue()
with open(f"{site}/dist/v{version}/{folder}.tar.gz", "wb") as f:
    f.write(archive)
with open(f"{site}/dist/v{version}/SHASUMS256.txt", "w") as f:
    f.write(f"{hashlib.sha256(archive).hexdigest()}  {folder}.tar.gz\n")
with open(f"{site}/dist/index.json", "w") as f:
    json.dump([{"version": f"v{version}", "files": ["linux-x64"], "lts": "Jod"},
               {"version": "v20.18.0", "files": ["linux-x64"], "lts": "Iron"}], f)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=site, **kwargs)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((env["QUARN_TESTHOST_LINK_ADDR"], 0), Quiet)
threading.Thread(target=server.serve_forever, daemon=True).start()
stand_in = f"http://{env['QUARN_TESTHOST_LINK_ADDR']}:{server.server_address[1]}"
# Every outside host of the page points at the stand-in (those it has no files for answer 404).
for variable in ("QUARN_NODEJS_URL", "QUARN_GO_URL", "QUARN_GO_DL_URL", "QUARN_GITHUB_URL", "QUARN_GITHUB_API_URL",
                 "QUARN_NPM_REGISTRY_URL", "QUARN_NVM_URL", "QUARN_PHP_DEBIAN_URL", "QUARN_PHP_UBUNTU_URL",
                 "QUARN_KEYSERVER_URL"):
    os.environ[variable] = stand_in

# PM2 system-wide, as npm would have installed it, and a script for it to keep running.
stage = os.environ["E2E_PM2_STAGE"]
with io.BytesIO() as bundle:
    with tarfile.open(fileobj=bundle, mode="w:gz") as tar:
        tar.add(f"{stage}/lib/node_modules/pm2", arcname="pm2")
    payload = bundle.getvalue()
copy = ["ssh", "-q", "-i", env["QUARN_TESTHOST_KEY"], "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
        "-o", f"UserKnownHostsFile={env['QUARN_TESTHOST_KNOWN_HOSTS']}", "-p", env["QUARN_TESTHOST_SSH_PORT"],
        f"root@{env['QUARN_TESTHOST_SSH_HOST']}", "tar -C /usr/local/lib/node_modules -xzf - --no-same-owner"]
on_host(env, "mkdir -p /usr/local/lib/node_modules")
subprocess.run(copy, input=payload, check=True, timeout=120)
on_host(env, """set -e
chown -R root:root /usr/local/lib/node_modules/pm2
ln -sf ../lib/node_modules/pm2/bin/pm2 /usr/local/bin/pm2
mkdir -p /srv/tick
printf 'setInterval(() => console.log("quarn-window-tick " + Date.now()), 500);\\n' > /srv/tick/tick.js
chmod -R a+rX /srv/tick
""")

try:
    session = Session(binary)
    session.wait_for_page()

    # Node.js: install the stand-in's build, then make it the system default from its row.
    open_server_page(session, "Runtimes")
    wait_until(lambda: "/usr/bin/node" in page_text(), 60, "Debian's node in the list")
    wait_until(lambda: session.shown("//select[@aria-label='Version']/option[normalize-space()='22.11.0 (newest)']"), 60,
               "the release list from the stand-in")
    check("the install box names the stand-in's build",
          f"unpacked to /opt/quarn/runtimes/node/{version}" in page_text(), page_text())
    click_button(session, "Install", "//section[.//h2[normalize-space()='Install a version']]")
    row = f"//table[contains(@class,'runtimes-table')]//tr[.//td[contains(., '/opt/quarn/runtimes/node/{version}/bin/node')]]"
    session.wait_shown(row, 180)
    check("the build is unpacked root-owned",
          on_host(env, f"stat -c '%U %a' /opt/quarn/runtimes/node/{version}/bin/node").strip() == "root 755")
    check("the system default stays Debian's", on_host(env, "test -e /usr/local/bin/node || echo none").strip() == "none")
    click_button(session, "Set as default", row, 30)
    session.wait_shown(f"{row}//span[normalize-space()='System default']", 60)
    check("node in /usr/local/bin links to the install",
          on_host(env, "readlink /usr/local/bin/node").strip() == f"/opt/quarn/runtimes/node/{version}/bin/node")
    close_tasks()
    shoot("runtimes-node")
    # And back to Debian's node (PM2 below runs on it): the links go.
    debian = "//table[contains(@class,'runtimes-table')]//tr[.//td[contains(., '/usr/bin/node')]]"
    press(f"{debian}//button[normalize-space()='Set as default']")
    session.wait_shown(f"{debian}//span[normalize-space()='System default']", 60)
    check("the links in /usr/local/bin are gone", on_host(env, "ls /usr/local/bin | grep -c '^node$' || true").strip() == "0")

    # PHP: the packaged 8.2 line, its Extensions tab, a module switched off and on again.
    session.click("//div[@aria-label='Runtime']/button[normalize-space()='PHP']")
    wait_until(lambda: "/usr/bin/php8.2" in page_text(), 60, "PHP 8.2 in the list")
    click_button(session, "Manage", "//table[contains(@class,'runtimes-table')]", 60)
    session.click("//div[@aria-label='PHP detail']/button[normalize-space()='Extensions']")
    module_row = "//table[contains(@class,'runtimes-table')]//tr[td[1][normalize-space()='calendar']]"
    session.wait_shown(f"{module_row}//button[normalize-space()='Disable']", 60)
    close_tasks()
    shoot("runtimes-php")
    click_button(session, "Disable", module_row)
    session.wait_shown(modal("Disable calendar for PHP 8.2?"))
    click_button(session, "Disable", modal("Disable calendar for PHP 8.2?"))
    session.wait_shown(f"{module_row}//button[normalize-space()='Enable']", 60)
    check("phpdismod took the module out of every SAPI",
          on_host(env, "ls /etc/php/8.2/*/conf.d/*-calendar.ini 2>/dev/null | wc -l").strip() == "0")
    click_button(session, "Enable", module_row)
    session.wait_shown(f"{module_row}//button[normalize-space()='Disable']", 60)
    check("phpenmod put it back", on_host(env, "ls /etc/php/8.2/cli/conf.d/*-calendar.ini | wc -l").strip() == "1")

    # PM2: the Runtimes section knows it, its tab starts an app and follows its log.
    session.click("//div[@aria-label='Runtime']/button[normalize-space()='Node.js']")
    press("//section[.//h2[normalize-space()='PM2']]//button[normalize-space()='Open PM2']", 60)
    wait_until(lambda: f"No apps in PM2 for {login}" in page_text(), 60, "the empty PM2 list")
    click_button(session, "Start app", "//div[contains(@class,'pm2-tab')]")
    dialog = modal("Start app with PM2")
    session.wait_shown(dialog)
    session.type(f"{dialog}//input[@placeholder='/srv/app/dist/server.js or ecosystem.config.js']", "/srv/tick/tick.js")
    session.type(f"{dialog}//input[@placeholder='api']", "tick")
    click_button(session, "Start", dialog)
    app_row = "//table[contains(@class,'pm2-table')]//tr[.//strong[normalize-space()='tick']]"
    session.wait_shown(f"{app_row}//span[normalize-space()='online']", 120)
    check("pm2 runs the app for the login",
          "tick" in on_host(env, "PATH=/usr/local/bin:$PATH pm2 jlist", user=login))
    close_tasks()
    shoot("pm2")
    session.click(f"{app_row}//button[@aria-label='Logs']")
    logs = modal("Logs: tick")
    session.wait_shown(logs)
    wait_until(lambda: "quarn-window-tick" in (text_of(session, ".modal") or ""), 60, "the app's log lines")
    shoot("pm2-logs")
    click_button(session, "Done", logs)
    session.wait_gone(logs)

    # The overview's PM2 tile counts the app and opens the PM2 tab.
    session.script("[...document.querySelectorAll('.nav-item')].find(b => b.textContent === 'Overview').click()")
    tile = "//button[contains(@class,'service-tile') and .//b[normalize-space()='PM2']]"
    session.wait_shown(f"{tile}[.//span[normalize-space()='1 of 1 online']]", 60)
    session.click(tile)
    session.wait_shown(app_row, 60)
    check("the tile opened the PM2 tab",
          session.shown("//div[@aria-label='Processes and services']/button[@aria-checked='true' and normalize-space()='PM2']"))
    print("runtimes window test passed")
except Exception:
    if session:
        session.screenshot(os.path.join(work, "failure.png"))
        print("the page said:", page_text())
    raise
finally:
    if session:
        session.close()
    server.shutdown()
    on_host(env, "PATH=/usr/local/bin:$PATH pm2 kill >/dev/null 2>&1 || true", user=login, check=False)
