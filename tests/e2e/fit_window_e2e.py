"""Every page of a server and every one of its tabs in the real window on a 1024x700 screen,
against the isolated test host with its real content (Debian's own system jobs and log rotation
rules, its services, users and web servers), a crontab of long commands and names as long as the
systems take them (databases, users, roles, a site, its log, a group): each fits the window,
nothing of it past the right edge and nothing scrolling sideways. The pages are walked from the
sidebar, so that a page the walk does not know fails it until it is added.

Usage: fit_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder).
With SHOT_DIR set, each screen is also taken as a PNG into that folder."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session  # noqa: E402
from testhost_window import add_testhost_server, on_host, open_connected_page, testhost_env  # noqa: E402
from window_fit import fits, resize  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
shots = os.environ.get("SHOT_DIR")
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, login)

# Each page of the sidebar, and the group of buttons that switches its tabs (by its accessible
# name), if it has one.
PAGES = {
    "Overview": None,
    "Quick actions": None,
    "Terminal": None,
    "Files": None,
    "Logs": "Logs",
    "Processes & Services": "Processes and services",
    "Docker": "Docker",
    "Web server": "Web server sections",
    "Databases": "Database engines",
    "Database Client": None,
    "Runtimes": "Runtime",
    "Cron jobs": "Crontabs",
    "Backups": None,
    "Deploy": None,
    "Users": "Users sections",
    "Firewall": "Firewall tabs",
    "Certificates": None,
}
SHOWN = "[not(ancestor-or-self::*[@hidden])]"
HOST = f"//div[contains(@class,'page-host')]{SHOWN}"

# Long lines, as servers have them: a job's command, and a system job beside Debian's own.
on_host(env, f"""crontab -u {login} - <<'EOT'
MAILTO=ops@example.org
# Nightly database dump
15 2 * * * /usr/local/bin/db-dump --gzip --single-transaction --databases shop analytics >> /var/log/db-dump/nightly-database-dump.log 2>&1
*/5 * * * * cd /srv/www/shop.example.org/current && /usr/bin/php artisan schedule:run --no-interaction >> /dev/null 2>&1
@reboot /usr/local/bin/warm-cache
EOT
printf '%s\\n' '# Certificates' '0 3 * * * root test -x /usr/bin/certbot -a \\! -d /run/systemd/system && perl -e "sleep int(rand(43200))" && certbot -q renew --no-random-sleep-on-renew' > /etc/cron.d/quarn-certs
printf '%s\\n' '/var/log/quarn-example/application-with-a-long-name/*.log /var/log/quarn-example/worker/*.log {{' '  weekly' '  rotate 12' '  compress' '}}' > /etc/logrotate.d/quarn-example-application-logs
""")

# Names as long as the systems take them, on every page that lists names: a MariaDB database and
# user of 64 characters with a grant, a PostgreSQL database and role of 63, a site of 80 with a
# log of an 80-character path, a group of 32. Docker is not on this host: its volumes are checked
# with a name of 80 characters by docker_window_e2e.py.
MARIA_DB = "shop_" + "d" * 59
MARIA_USER = "shop_" + "u" * 59
PG_DB = "analytics_" + "p" * 53
SITE = "customer-portal-" + "c" * 18 + "." + "staging-" + "s" * 25 + ".example.org"
SITE_LOG = "/var/log/nginx/" + "customer-portal-" + "l" * 38 + ".access.log"
GROUP = "platform-" + "g" * 23
assert (len(MARIA_DB), len(MARIA_USER), len(PG_DB), len(SITE), len(SITE_LOG), len(GROUP)) == (64, 64, 63, 80, 80, 32)
on_host(env, f"""set -e
systemctl start mariadb postgresql
mariadb <<'SQL'
CREATE DATABASE `{MARIA_DB}`;
CREATE USER '{MARIA_USER}'@'localhost' IDENTIFIED BY 'Fit-Window-4471';
GRANT ALL PRIVILEGES ON `{MARIA_DB}`.* TO '{MARIA_USER}'@'localhost';
SQL
su postgres -s /bin/sh -c "cd /tmp && psql -q -c 'CREATE ROLE {PG_DB} LOGIN' -c 'CREATE DATABASE {PG_DB} OWNER {PG_DB}'"
printf '%s\n' 'server {{' '  listen 80;' '  server_name {SITE};' '  root /var/www/html;' '  access_log {SITE_LOG};' '}}' > /etc/nginx/sites-available/{SITE}
ln -sf /etc/nginx/sites-available/{SITE} /etc/nginx/sites-enabled/{SITE}
: > {SITE_LOG}
groupadd {GROUP} && usermod -a -G {GROUP} {login}
""")

# Busy: a spinner or a sentence of a read under way.
BUSY = f"""
const host = document.evaluate("{HOST}", document, null, 9, null).singleNodeValue;
if (!host) return true;
if (host.querySelector('.spinner')) return true;
return /Loading…|Reading[^.]*…|Detecting|Checking/.test(host.textContent);
"""


def settled(what):
    """Waits until the page has shown no read under way for half a second: its content is in. A
    page that polls shows its spinner again and again: after 20 s it is checked as it stands."""
    calm = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if session.script(BUSY):
            calm = None
        elif calm is None:
            calm = time.monotonic()
        elif time.monotonic() - calm >= 0.5:
            return
        time.sleep(0.1)
    print(f"note: {what} was still reading")


def check(what):
    settled(what)
    if shots:
        session.screenshot(os.path.join(shots, what.replace(" ", "-").replace("/", "-") + ".png"))
    try:
        fits(session, HOST, what)
    except AssertionError:
        session.screenshot(os.path.join(work, "failure.png"))
        raise
    print(f"ok: {what} fits")


session = Session(binary, output=os.path.join(work, "window.log"))
failures = []
try:
    session.wait_for_page()
    resize(session, 1024, 700)
    open_connected_page(session, "Overview")
    titles = session.script(f"return [...document.querySelectorAll('.nav-item')].filter(b => !b.closest('[hidden]')).map(b => b.textContent)")
    assert titles == list(PAGES), f"the sidebar's pages {titles} are not the pages walked {list(PAGES)}"
    for title, group in PAGES.items():
        session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='{title}']")
        session.wait_shown(HOST)
        tabs = f"{HOST}//*[@aria-label='{group}']/button" if group else None
        count = 0
        if tabs:
            # The tabs show once the page knows what the server has (Docker's only when it is
            # installed, say): looked for once the page's first reads are in.
            settled(title)
            count = session.script("return document.evaluate(arguments[0], document, null, 7, null).snapshotLength", tabs)
            if not count:
                print(f"note: {title} shows no tabs on this server")
        for i in range(1, count + 1) if count else [0]:
            what = title
            if i:
                button = f"({tabs})[{i}]"
                what = f"{title} / {session.script('return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.textContent', button).strip()}"
                session.click(button)
            try:
                check(what)
                if title == "Cron jobs":
                    # An ordinary login's name shows whole in the "Runs as" column.
                    cut = session.script(f"return [...document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                                         f".querySelectorAll('td[title=\"{login}\"]')].filter((c) => c.scrollWidth > c.clientWidth).length", HOST)
                    assert not cut, f"{what}: {login} is cut short in the Runs as column"
            except AssertionError as failed:
                failures.append(str(failed))
                print(f"FAIL: {failed}")
    assert not failures, "pages that do not fit:\n" + "\n".join(failures)
finally:
    session.close()
print("every page fits 1024x700: ok")
