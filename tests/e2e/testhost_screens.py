"""PNGs of the pages that change a system, taken from the real window on a test host booted for
them (scripts/screenshot): the Cron jobs page (my jobs, the job editor, the raw editor, the
system jobs, the run log), the Users page (its five tabs, the account and create dialogs), the
Backups page (a plan whose last run went well and one whose run failed, the plan editor with its
script preview) and the Deploy page (an app with its recent deploys, the deploy key dialog).

Usage: testhost_screens.py BINARY OUTDIR (QUARN_TEST_ENV_DIR names the test host's folder; the
program's data folder, QUARN_DATA_DIR, is empty).

The Databases page: MariaDB's databases and users, the connection details of a new database with
its user, a dump in the backups section, the configuration editor, the journal in Logs, Redis's
overview and settings dialog, and the installation panel of an engine the host lacks, with its
install offered and, without a package manager, refused with the reason.

The Database Client page: the home screen with the probe's suggestions, a SQL tab with a result, a
table's data and structure, and the Users tab; its Redis view: a hash open in the key browser, the
console after a few commands (one an error) and the statistics.

The Firewall page: the lock-out dialog, the verified banner, the ufw view, the Add rule dialog with a
lock-out warning, the fail2ban tab, the raw rules and the firewalld view."""

import json
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402
from dbclient_redis_window import redis_screens, seed_redis  # noqa: E402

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
        session.wait_shown("//div[contains(@class,'modal') and starts-with(@aria-label,'Edit raw')]//div[contains(@class,'cm-content')]", 30)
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


def pick(select, option):
    """Chooses `option` in the <select> at XPath `select` as a user's choice does (React sees the change)."""
    session.script(
        "const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, arguments[1]);"
        " e.dispatchEvent(new Event('change', {bubbles: true})); return null", select, option)


def backups_screens():
    global session
    on_host(env, """set -e
systemctl start mariadb
rm -rf /srv/www/shop && mkdir -p /srv/www/shop/uploads
printf '<h1>Shop</h1>\\n' > /srv/www/shop/index.html
head -c 300000 /dev/urandom > /srv/www/shop/uploads/banner.jpg
""")
    add_testhost_server(data, env, "root", name="web-1")
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Backups")
        session.wait_shown("//*[normalize-space()='No backup plans']", 60)
        editor = modal("New backup plan")
        # A folder plan, with the script it installs unfolded.
        click_button(session, "New plan", "//div[contains(@class,'page-head')]", timeout=30)
        session.wait_shown(editor)
        session.type(f"{editor}//label[span[normalize-space()='Name']]//input", "Website files")
        session.type(f"{editor}//label[span[normalize-space()='Folder']]//input", "/srv/www/shop")
        session.type(f"{editor}//label[span[normalize-space()='Keep the last']]//input", "5")
        session.click(f"{editor}//summary[normalize-space()='Script that will run']")
        session.wait_shown(f"{editor}//details//pre[contains(.,'srv/www/shop')]", 30)
        session.script("document.querySelector('.modal .backup-script pre').scrollIntoView({block: 'end'})")
        shoot("backups-plan-editor")
        click_button(session, "Create plan", f"{editor}//div[contains(@class,'modal-foot')]")
        session.wait_gone(editor, 60)
        # A database plan of a database the server does not have: its run fails.
        click_button(session, "New plan", "//div[contains(@class,'page-head')]", timeout=30)
        session.wait_shown(editor)
        session.type(f"{editor}//label[span[normalize-space()='Name']]//input", "Orders database")
        pick(f"{editor}//label[span[normalize-space()='Back up']]//select", "MySQL / MariaDB")
        session.type(f"{editor}//label[span[normalize-space()='Databases']]//input", "orders")
        click_button(session, "Create plan", f"{editor}//div[contains(@class,'modal-foot')]")
        session.wait_gone(editor, 60)
        # Both run as cron would start them, then the page is loaded again.
        on_host(env, "for job in /usr/local/lib/quarn/backup-*.sh; do \"$job\" || true; done")
        session.click(".backups-page .page-head button[aria-label=Refresh]")
        wait_until(lambda: "Last run OK" in (text_of(session, ".backups-page") or "") and
                   "Last run failed" in (text_of(session, ".backups-page") or ""), 60, "both runs on the page")
        session.wait_gone(".toast", 30)
        shoot("backups")
    finally:
        session.close()


def deploy_screens():
    global session
    on_host(env, """set -e
id git >/dev/null 2>&1 || useradd -m -d /home/git -s /bin/sh git
usermod -p '*' git
mkdir -p /srv/git /home/git/.ssh
rm -rf /srv/git/shop.git /var/www/shop && git init -q --bare -b main /srv/git/shop.git
chown -R git:git /srv/git /home/git/.ssh && chmod 700 /home/git/.ssh
su -s /bin/sh git -c 'rm -rf ~/shop && git clone -q /srv/git/shop.git ~/shop 2>/dev/null; cd ~/shop &&
  echo shop > README && git add README && git -c user.name=Dev -c user.email=dev@example.com commit -q -m "Initial shop" &&
  git push -q origin HEAD:main'
""")
    commit = ("su -s /bin/sh git -c 'cd ~/shop && {} && git add -A && "
              "git -c user.name=Dev -c user.email=dev@example.com commit -q -m \"{}\" && git push -q origin HEAD:main'")
    add_testhost_server(data, env, "root", name="web-1")
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Deploy")
        session.wait_shown("//*[normalize-space()='No apps yet']", 60)
        click_button(session, "New app", "//div[contains(@class,'page-head')]", timeout=30)
        editor = modal("New app")
        session.wait_shown(editor)
        session.type(f"{editor}//label[span[normalize-space()='Name']]//input", "Shop")
        session.type(f"{editor}//label[span[normalize-space()='Repository']]//input", "git@127.0.0.1:/srv/git/shop.git")
        session.type(f"{editor}//label[span[normalize-space()='Folder']]//input", "/var/www/shop")
        # Two lines: an Enter typed into the field would not reach it as a line break.
        session.script(
            "const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
            " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(e, arguments[1]);"
            " e.dispatchEvent(new Event('input', {bubbles: true})); return null",
            f"{editor}//textarea", "test ! -e BROKEN || { echo 'Build failed: BROKEN is set'; exit 1; }\necho Built")
        click_button(session, "Create", f"{editor}//div[contains(@class,'modal-foot')]")
        key_dialog = modal("Deploy key: Shop")
        session.wait_shown(f"{key_dialog}//pre[starts-with(normalize-space(),'ssh-ed25519 ')]", 60)
        shoot("deploy-key")
        click_button(session, "Done", key_dialog)
        session.wait_gone(key_dialog)
        # Three deploys run on the server as "Deploy now" runs them: one went well, one failed, the
        # last went well again.
        on_host(env, """set -e
cat /etc/quarn/deploy/*_key.pub >> /home/git/.ssh/authorized_keys
chown git:git /home/git/.ssh/authorized_keys && chmod 600 /home/git/.ssh/authorized_keys
runner=$(ls /usr/local/lib/quarn/deploy-*.sh | grep -v user)
"$runner" >/dev/null 2>&1
""" + commit.format("touch BROKEN", "Try the new checkout page") + """
"$runner" >/dev/null 2>&1 || true
""" + commit.format("rm BROKEN", "Put the old checkout page back") + """
"$runner" >/dev/null 2>&1
""")
        session.click(".deploy-page .page-head button[aria-label=Refresh]")
        session.wait_shown("//details[contains(@class,'deploy-history')]", 60)
        session.click("//details[contains(@class,'deploy-history')]/summary")
        session.wait_shown("//details[contains(@class,'deploy-history') and @open]//li")
        session.wait_gone(".toast", 30)
        shoot("deploy")
    finally:
        session.close()


def firewall_screens():
    global session
    add_testhost_server(data, env, "root", name="web-1")
    session = Session(binary)
    actions = "//div[contains(@class,'fw-actions')]"
    try:
        session.wait_for_page()
        open_server_page(session, "Firewall")
        session.wait_shown("//h3[normalize-space()='ufw is inactive']", 60)
        click_button(session, "Enable", actions)
        click_button(session, "Enable", modal("Enable the firewall?"))
        session.wait_shown(modal("Enabling the firewall now would lock you out"), 90)
        shoot("firewall-lockout")
        close_modal()
        on_host(env, """ufw allow 22/tcp comment 'SSH' >/dev/null
ufw allow 80,443/tcp comment 'Web' >/dev/null
ufw deny from 192.0.2.0/24 >/dev/null
ufw limit 2222/tcp >/dev/null
""")
        session.click("//button[@aria-label='Refresh']")
        wait_until(lambda: "2222" in (text_of(session, ".fw-rules") or ""), 30, "the rules")
        click_button(session, "Enable", actions)
        click_button(session, "Enable", modal("Enable the firewall?"))
        session.wait_shown("//div[contains(@class,'fw-banner-heading') and normalize-space()='Keeping changes… verified']", 150)
        session.wait_shown("//h3[normalize-space()='ufw is active']", 30)
        shoot("firewall-verified")
        click_button(session, "Dismiss", "//div[contains(@class,'fw-banner')]")
        shoot("firewall-ufw")
        click_button(session, "Add rule", "//div[contains(@class,'fw-bar')]")
        dialog = modal("Add firewall rule")
        session.wait_shown(dialog)
        pick(f"{dialog}//label[span[normalize-space()='Action']]//select", "deny")
        session.type(f"{dialog}//input[@placeholder='443   ·   6000:6010   ·   80,443']", "22")
        session.click(f"{dialog}//label[contains(@class,'fw-check')]/input")
        wait_until(lambda: "cut off your own SSH connection" in (text_of(session, ".modal .fw-preview") or ""), 30, "the lock-out warning")
        shoot("firewall-add-rule-lockout")
        close_modal()
        session.click("//div[@aria-label='Firewall tabs']/button[normalize-space()='fail2ban']")
        session.wait_shown("//div[contains(@class,'fw-jail')]", 60)
        shoot("firewall-fail2ban")
        session.click("//div[@aria-label='Firewall tabs']/button[normalize-space()='Raw rules']")
        wait_until(lambda: "# nft list ruleset" in (text_of(session, ".fw-raw-text") or ""), 60, "the raw rules")
        shoot("firewall-raw")
        on_host(env, "ufw --force disable >/dev/null; systemctl start firewalld; "
                     "firewall-cmd --permanent --zone=public --add-port=8000-8010/tcp >/dev/null; firewall-cmd --reload >/dev/null")
        session.click("//div[@aria-label='Firewall tabs']/button[normalize-space()='Rules']")
        session.click("//button[@aria-label='Refresh']")
        session.wait_shown("//h3[normalize-space()='firewalld is running']", 60)
        shoot("firewall-firewalld")
    finally:
        on_host(env, "systemctl stop firewalld; ufw --force disable >/dev/null", check=False)
        session.close()


def databases_screens():
    global session
    seed_shop()
    on_host(env, """set -e
redis-cli set session:1 a >/dev/null; redis-cli -n 1 set cache:1 b >/dev/null
mariadb <<'SQL'
CREATE DATABASE IF NOT EXISTS analytics;
CREATE USER IF NOT EXISTS 'shop'@'localhost' IDENTIFIED BY 'Shop-Screens-1';
GRANT ALL PRIVILEGES ON shop.* TO 'shop'@'localhost';
CREATE USER IF NOT EXISTS 'report'@'%' IDENTIFIED BY 'Report-Screens-1';
GRANT SELECT, SHOW VIEW ON analytics.* TO 'report'@'%';
SQL
""")
    add_testhost_server(data, env, "root", name="web-1")
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Databases")
        session.wait_shown("//table[contains(@class,'db-users')]//b[normalize-space()='report']", 90)
        shoot("databases")
        click_button(session, "Database + user")
        wizard = modal("New database + user")
        session.wait_shown(wizard)
        session.type(f"{wizard}//input[@placeholder='app_production']", "blog")
        click_button(session, "Create both", wizard, timeout=30)
        session.wait_shown(modal("Connection details"), 60)
        shoot("databases-connection")
        close_modal()
        session.click("//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='Backups']")
        click_button(session, "Back up now", timeout=30)
        session.wait_shown("//table[contains(@class,'db-backup-table')]//td[starts-with(normalize-space(),'analytics-')]", 120)
        session.script("document.querySelector('.drawer button[aria-label=Close]')?.click()")
        session.wait_gone(".toast", 30)
        shoot("databases-backups")
        session.click("//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='Config']")
        session.wait_shown("//div[contains(@class,'db-editor')]//div[contains(@class,'cm-editor')]", 60)
        shoot("databases-config")
        session.click("//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='Logs']")
        wait_until(lambda: len(text_of(session, ".db-log-lines") or "") > 40, 60, "the journal")
        shoot("databases-logs")
        session.click("//div[@aria-label='Database engines']/button[normalize-space()='Redis']")
        session.click("//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='Overview']")
        session.wait_shown("//h3[normalize-space()='Keys per database']", 60)
        shoot("databases-redis")
        click_button(session, "Change…", timeout=30)
        session.wait_shown(modal("Redis security & memory"))
        shoot("databases-redis-settings")
        close_modal()
        session.click("//div[@aria-label='Database engines']/button[normalize-space()='MongoDB']")
        session.wait_shown("//h2[normalize-space()='MongoDB is not installed']", 30)
        shoot("databases-install")
        # Without a package manager the panel says why, in place of its button.
        on_host(env, "mv /usr/bin/apt-get /usr/bin/apt-get.quarn-aside")
        session.click("//button[@aria-label='Refresh']")
        session.wait_shown("//section[contains(@class,'db-install')]//div[starts-with(normalize-space(),'No supported package manager')]", 60)
        shoot("databases-install-blocked")
    finally:
        on_host(env, "[ ! -e /usr/bin/apt-get.quarn-aside ] || mv /usr/bin/apt-get.quarn-aside /usr/bin/apt-get", check=False)
        session.close()


def seed_shop():
    """The one shop database of the Databases and Database Client screens, made anew each time:
    two seeds of their own would meet on the same table names with other columns."""
    on_host(env, """set -e
systemctl start mariadb
mariadb <<'SQL'
CREATE DATABASE IF NOT EXISTS shop;
DROP TABLE IF EXISTS shop.orders, shop.customers;
CREATE TABLE shop.customers (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(60) NOT NULL,
  email VARCHAR(120) UNIQUE, city VARCHAR(40), created DATE, KEY city (city)) ENGINE=InnoDB;
CREATE TABLE shop.orders (id INT PRIMARY KEY AUTO_INCREMENT, customer_id INT NOT NULL, total DECIMAL(10,2),
  status ENUM('open','paid','shipped') NOT NULL DEFAULT 'open', FOREIGN KEY (customer_id) REFERENCES shop.customers (id)) ENGINE=InnoDB;
INSERT INTO shop.customers VALUES (1,'Ada Lovelace','ada@example.org','London','2024-03-01'),
  (2,'Grace Hopper','grace@example.org','Arlington','2024-03-04'), (3,'Linus Torvalds',NULL,'Portland','2024-04-11'),
  (4,'Margaret Hamilton','margaret@example.org','Boston','2024-05-20'), (5,'Ken Thompson','ken@example.org',NULL,'2024-06-02');
INSERT INTO shop.orders VALUES (1,1,120.50,'paid'),(2,1,35.00,'shipped'),(3,2,980.00,'open'),(4,4,12.99,'paid');
SQL
""")


def dbclient_screens():
    global session
    seed_shop()
    add_testhost_server(data, env, env["QUARN_TESTHOST_NOPASSWD_USER"], name="web-1")
    session = Session(binary)
    page = "//div[contains(@class,'dbc-page')]"
    suggestion = lambda name: f"{page}//div[contains(@class,'dbc-suggestion')][.//strong[text()='{name}']]"  # noqa: E731
    try:
        session.wait_for_page()
        open_server_page(session, "Database Client")
        session.wait_shown(suggestion("Local Redis"), 90)
        shoot("dbclient-home")
        session.click(f"{suggestion('Local MySQL / MariaDB (admin)')}//button[text()='Add and connect']")
        # The workspace opens on the first database by name (analytics, made for the Databases screens).
        database = f"{page}//aside[@aria-label='Tables']//select[@aria-label='Database']"
        session.wait_shown(f"{database}/option[@value='shop']", 90)
        pick(database, "shop")
        session.wait_shown(f"{page}//aside[@aria-label='Tables']//button[.//span[normalize-space()='customers']]", 90)
        pick(f"{page}//select[@aria-label='Database of this tab']", "shop")
        editor = f"{page}//div[contains(@class,'dbc-editor')]//div[contains(@class,'cm-content')]"
        session.click(editor)
        # Enter is a key of its own for the editor.
        session.type(editor, "SELECT c.name, c.city, COUNT(o.id) AS orders, SUM(o.total) AS total\ue007FROM customers c\ue007"
                     "LEFT JOIN orders o ON o.customer_id = c.id\ue007GROUP BY c.id\ue007ORDER BY total DESC", clear=False)
        click_button(session, "Run", page)
        session.wait_shown(f"{page}//div[contains(@class,'dbc-result')]//td[normalize-space()='Grace Hopper']", 60)
        shoot("dbclient-sql")
        session.click(f"{page}//aside[@aria-label='Tables']//button[.//span[normalize-space()='customers']]")
        session.wait_shown(f"{page}//div[contains(@class,'dbc-data')]//td[normalize-space()='Ada Lovelace']", 60)
        shoot("dbclient-table")
        session.click(f"{page}//div[@aria-label='Table views']/button[normalize-space()='Structure']")
        session.wait_shown(f"{page}//div[contains(@class,'dbc-structure')]//h3[starts-with(normalize-space(),'Indexes')]", 60)
        shoot("dbclient-structure")
        session.click(f"{page}//button[@aria-label='Workspace menu']")
        click_button(session, "Users and privileges", page)
        session.wait_shown(f"{page}//div[@aria-label='Workspace tabs']//button[@role='tab'][normalize-space()='Users'][@aria-selected='true']", 30)
        wait_until(lambda: "mariadb.sys" in (text_of(session, ".dbc-users-tab") or ""), 60, "the accounts")
        shoot("dbclient-users")
    finally:
        session.close()


def dbclient_redis_screens():
    global session
    seed_redis(env)
    add_testhost_server(data, env, env["QUARN_TESTHOST_NOPASSWD_USER"], name="web-1")
    with open(os.path.join(data, "db-connections.json"), "w") as f:
        json.dump([{"id": "redis-local", "serverId": "testhost", "engine": "redis", "name": "Local Redis",
                    "host": "127.0.0.1", "port": 6379, "user": "", "database": "", "filePath": "",
                    "localAdmin": False}], f)
    session = Session(binary)
    try:
        session.wait_for_page()
        open_server_page(session, "Database Client")
        click_button(session, "Connect", "//div[contains(@class,'dbc-saved')]", timeout=60)
        redis_screens(session, shoot)
    finally:
        session.close()


# A part that fails is reported with its trace and the next one still runs; the exit status says
# that pictures are missing.
parts = os.environ.get("QUARN_SHOTS", "cron,users,backups,deploy,firewall,databases,dbclient,dbclient_redis").split(",")
failed = []
for name in parts:
    try:
        globals()[f"{name}_screens"]()
    except Exception:
        traceback.print_exc()
        print(f"no {name} screens: the part failed", file=sys.stderr)
        failed.append(name)
sys.exit(1 if failed else 0)
