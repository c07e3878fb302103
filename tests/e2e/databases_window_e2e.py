"""The Databases page in the real window against the isolated test host, each change checked with
the engine's own client on the host: the engines detected and their tabs; a database created with
its user in the wizard (the connection details' password logs in); access granted, revoked and the
user and database dropped; "Open tunnel" gives a local port that answers with MariaDB's greeting;
the journal in Logs; a dump taken and followed in the task drawer, downloaded to the desktop and
restored over a deleted row; the configuration saved broken, its verified restart failing with
the journal's words and the previous file restored; Redis's figures, a password and a memory
limit set in its settings dialog and the password removed again;
root loses its socket login and the page asks for an administrator, whose sign-in brings the
listing back; a login without sudo shows "no sudo" and the sign-in explanation for that case.

Usage: databases_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import gzip
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, text_of  # noqa: E402
from testhost_window import testhost_env  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
data = os.environ["QUARN_DATA_DIR"]
db = "window_shop"
admin_password = "Root-Window-5521"
session = None
# The folder the desktop's folder chooser answers with, for the dump's download.
downloads = os.path.join(work, "downloads")
os.makedirs(downloads)
chooser = os.path.join(work, "chooser-answers")
os.environ["QUARN_E2E_CHOOSER"] = chooser


def maria(sql):
    return on_host(env, f"mariadb -N -B <<'SQL'\n{sql}\nSQL\n")


def page_text():
    return text_of(session, ".db-page") or ""


def check(what, condition, detail=""):
    if not condition:
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def toast(words, timeout=60):
    found = []

    def seen():
        texts = session.script("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")
        found[:] = [t for t in texts if words in t]
        return found

    wait_until(seen, timeout, f"the notification {words!r}")
    return found[0]


def start(user):
    global session
    add_testhost_server(data, env, user)
    session = Session(binary, output=os.path.join(work, f"window-{user}.log"))
    session.wait_for_page()
    open_server_page(session, "Databases")


def section(name):
    session.click(f"//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='{name}']")


def choose(select, value):
    """Picks an option of a select (an XPath) the way React hears it."""
    session.script(
        "const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, arguments[1]);"
        " e.dispatchEvent(new Event('change', {bubbles: true})); return null", select, value)


def in_drawer(title):
    session.wait_shown(f"//section[@aria-label='Tasks']//*[contains(normalize-space(),'{title}')]", 30)


def close_drawer():
    session.script("document.querySelector('.drawer button[aria-label=Close]')?.click(); return null")


def row(name):
    return f"//table[contains(@class,'db-databases')]//tr[.//b[normalize-space()='{name}']]"


def user_row(name):
    return f"//table[contains(@class,'db-users')]//tr[.//b[normalize-space()='{name}']]"


try:
    start("root")
    session.wait_shown("//div[@aria-label='Database engines']/button[normalize-space()='MariaDB']", 90)
    check("the PostgreSQL and Redis tabs show a running engine",
          session.shown("//div[@aria-label='Database engines']/button[normalize-space()='PostgreSQL']/span[contains(@class,'dot-ok')]")
          and session.shown("//div[@aria-label='Database engines']/button[normalize-space()='Redis']/span[contains(@class,'dot-ok')]"))
    session.wait_shown("//section[contains(@class,'db-card')]//dd[normalize-space()='mariadb']", 30)
    session.wait_shown("//h3[starts-with(normalize-space(),'Databases')]", 30)
    wait_until(lambda: "No databases" in page_text() or session.shown("//table[contains(@class,'db-table')]"), 60, "the listing")

    # A database with its user: the wizard copies the name into the user and ends on the details.
    click_button(session, "Database + user")
    wizard = modal("New database + user")
    session.wait_shown(wizard)
    wait_until(lambda: len(session.script("return document.querySelector('.modal input[type=password]').value")) >= 16,
               15, "the generated password")
    session.type(f"{wizard}//input[@placeholder='app_production']", db)
    click_button(session, "Create both", wizard, timeout=30)
    details = modal("Connection details")
    session.wait_shown(details, 60)
    session.click(f"{details}//div[contains(@class,'field')][.//span[normalize-space()='Password']]//button[@aria-label='Show']")
    password = session.script("return document.querySelector('.modal code[aria-label=Password]').textContent")
    session.click(f"{details}//button[@aria-label='Copy Password']")
    toast("Password copied (cleared in a minute)")
    logged = on_host(env, f"mariadb -N -B -u{db} -p'{password}' -e 'SELECT DATABASE(), CURRENT_USER()' {db}")
    check("the details' password logs the new user into its database", logged.strip() == f"{db}\t{db}@localhost", logged)
    click_button(session, "Done", details)
    session.wait_shown(row(db), 30)
    # The server prints the grant's database with its underscore escaped.
    session.wait_shown(f"{user_row(db)}//span[starts-with(normalize-space(),'ALL PRIVILEGES ON `window')]", 30)

    # Revoke, grant read-only, then drop the user and the database.
    session.click(f"{user_row(db)}//button[normalize-space()='revoke']")
    click_button(session, "Revoke", modal("Revoke access?"))
    toast(f"Access revoked from {db}@localhost.")
    wait_until(lambda: "ON `window" not in maria(f"SHOW GRANTS FOR '{db}'@'localhost';"), 30, "the grant gone on the host")
    session.wait_shown(f"{user_row(db)}//span[normalize-space()='No database access granted']", 30)
    session.click(f"{user_row(db)}//button[@aria-label='Grant access to {db}@localhost']")
    grant = modal("Grant database access")
    session.wait_shown(grant)
    session.script(
        "const e = document.querySelectorAll('.modal select')[1];"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, 'readOnly');"
        " e.dispatchEvent(new Event('change', {bubbles: true}))")
    session.wait_shown(f"{grant}//span[starts-with(normalize-space(),'GRANT SELECT, SHOW VIEW')]")
    # The database list offers the new database first only by name order: choose it.
    session.script(
        "const e = document.querySelectorAll('.modal select')[0];"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, arguments[0]);"
        " e.dispatchEvent(new Event('change', {bubbles: true}))", db)
    click_button(session, "Grant", f"{grant}//div[contains(@class,'modal-foot')]", timeout=30)
    toast(f"Access to {db} granted to {db}.")
    grants = maria(f"SHOW GRANTS FOR '{db}'@'localhost';")
    check("read-only access on the host", "GRANT SELECT, SHOW VIEW ON `window" in grants, grants)
    session.click(f"{user_row(db)}//button[@aria-label='More for {db}@localhost']")
    session.click("//button[@role='menuitem'][normalize-space()='Drop user…']")
    click_button(session, "Drop user", modal(f"Drop {db}@localhost?"))
    toast(f"User {db}@localhost dropped.")
    check("the user is gone on the host", maria(f"SELECT COUNT(*) FROM mysql.user WHERE user = '{db}';").strip() == "0")
    session.click(f"{row(db)}//button[@aria-label='More for {db}']")
    session.click("//button[@role='menuitem'][normalize-space()='Drop database…']")
    drop = modal("Drop database")
    session.wait_shown(drop)
    session.type(f"{drop}//input[@placeholder='{db}']", db)
    click_button(session, "Drop database", drop, timeout=30)
    toast(f"Database {db} dropped.")
    check("the database is gone on the host", db not in maria("SHOW DATABASES;"))
    session.wait_gone(row(db), 30)

    # The tunnel: a local port that answers as MariaDB does.
    click_button(session, "Open tunnel")
    text = toast("MariaDB tunnel on localhost:")
    port = int(re.search(r"localhost:(\d+)\.", text).group(1))
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        greeting = s.recv(256)
    check("MariaDB's greeting through the tunnel", b"MariaDB" in greeting or b"10.11" in greeting, greeting)

    # The journal in Logs.
    session.click("//div[@role='tablist' and @aria-label='Sections']/button[normalize-space()='Logs']")
    wait_until(lambda: "mariadb" in (text_of(session, ".db-log-lines") or "").lower(), 60, "MariaDB's journal in Logs")

    # A dump: taken in the task drawer, downloaded, and restored over a deleted row.
    dump_db = "window_dump"
    maria(f"CREATE DATABASE {dump_db}; CREATE TABLE {dump_db}.t (id INT PRIMARY KEY, note VARCHAR(20));"
          f" INSERT INTO {dump_db}.t VALUES (1, 'kept'), (2, 'restored');")
    session.click("//div[contains(@class,'page-head')]//button[@aria-label='Refresh']")
    section("Backups")
    session.wait_shown(f"//select[@aria-label='Database to back up']/option[@value='{dump_db}']", 60)
    choose("//select[@aria-label='Database to back up']", dump_db)
    click_button(session, "Back up now", timeout=30)
    in_drawer(f"Back up {dump_db} (MariaDB)")
    dump_row = f"//table[contains(@class,'db-backup-table')]//tr[td[starts-with(normalize-space(),'{dump_db}-')]]"
    session.wait_shown(dump_row, 120)
    close_drawer()
    dump_name = session.script(
        "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.querySelector('td').textContent", dump_row)
    check("the dump lies in the root-only folder", on_host(env, f"stat -c '%a %U' /var/backups/quarn/mariadb/{dump_name}").strip()
          == "600 root", dump_name)
    with open(chooser, "w") as f:
        f.write(downloads + "\n")
    session.click(f"{dump_row}//button[@aria-label='Download {dump_name}']")
    toast(f"Saved {dump_name} to {downloads}.")
    with gzip.open(os.path.join(downloads, dump_name), "rt") as f:
        dumped = f.read()
    check("the downloaded dump holds the table and its rows", "CREATE TABLE `t`" in dumped and "INSERT INTO `t` VALUES" in dumped
          and "(1,'kept')" in dumped and "(2,'restored')" in dumped, dumped[-1200:])
    maria(f"DELETE FROM {dump_db}.t WHERE id = 2;")
    click_button(session, "Restore", dump_row, timeout=30)
    restore = modal("Restore backup")
    session.wait_shown(restore)
    check("the dump's own database is chosen",
          session.script("return document.querySelector('.modal select').value") == dump_db)
    click_button(session, "Restore…", restore)
    click_button(session, "Overwrite and restore", modal(f"Overwrite “{dump_db}” with this backup?"))
    in_drawer(f"Restore {dump_name} into {dump_db}")
    toast("MariaDB restore complete.", 120)
    close_drawer()
    check("the deleted row is back", maria(f"SELECT note FROM {dump_db}.t ORDER BY id;").split() == ["kept", "restored"])

    # The configuration saved broken: the verified restart fails with the journal's words, and the
    # previous file brings MariaDB back.
    server_cnf = "/etc/mysql/mariadb.conf.d/50-server.cnf"
    original = on_host(env, f"sha256sum {server_cnf}")
    section("Config")
    editor = "//div[contains(@class,'db-editor')]//div[contains(@class,'cm-content')]"
    session.wait_shown(editor, 60)
    wait_until(lambda: "[mysqld]" in (text_of(session, ".db-editor .cm-content") or ""), 30, "50-server.cnf in the editor")
    session.type(editor, "[mysqld]\ue007bogus_directive = 1\ue007", clear=False)
    session.wait_shown("//span[normalize-space()='unsaved changes']", 15)
    click_button(session, "Save", "//section[contains(@class,'db-config')]")
    click_button(session, "Restart", modal("Restart MariaDB now?"), timeout=60)
    failure = "//section[contains(@class,'db-config')]//div[contains(@class,'error-box')]"
    session.wait_shown(f"{failure}//button[normalize-space()='Restore previous version and restart']", 180)
    said = text_of(session, ".db-config .error-box") or ""
    check("the failed restart says why", said.startswith("MariaDB did not start with the saved configuration.")
          and "bogus_directive" in said, said)
    check("the broken file is on the host beside its backup", "bogus_directive" in on_host(env, f"cat {server_cnf}")
          and on_host(env, f"ls {server_cnf}.quarn-bak-* | wc -l").strip() == "1")
    click_button(session, "Restore previous version and restart", failure)
    session.wait_shown("//p[normalize-space()='Previous configuration restored and MariaDB is active again.']", 180)
    check("the previous file is back and MariaDB runs", on_host(env, f"sha256sum {server_cnf}") == original
          and on_host(env, "systemctl is-active mariadb").strip() == "active")
    on_host(env, f"rm -f {server_cnf}.quarn-bak-*")

    # Redis: the figures, then a password and a memory limit set in the settings dialog.
    on_host(env, "redis-cli flushall >/dev/null; redis-cli set window:key 1 >/dev/null; redis-cli -n 2 set other 1 >/dev/null")
    session.click("//div[@aria-label='Database engines']/button[normalize-space()='Redis']")
    section("Overview")
    session.wait_shown("//div[contains(@class,'db-tile')][div[normalize-space()='Keys']]/div[normalize-space()='2']", 60)
    check("the keys per database", "db01 key · 0 with expiry" in page_text() and "db21 key · 0 with expiry" in page_text(), page_text())
    click_button(session, "Change…", timeout=30)
    settings = modal("Redis security & memory")
    session.wait_shown(settings)
    choose(f"{settings}//label[span[normalize-space()='Password (requirepass)']]//select", "set")
    wait_until(lambda: len(session.script("return document.querySelector('.modal input[type=password]')?.value ?? ''")) >= 16,
               15, "the generated Redis password")
    redis_password = session.script("return document.querySelector('.modal input[type=password]').value")
    session.type(f"{settings}//input[@placeholder='e.g. 256mb, 1gb, or 0 for no limit']", "128mb")
    click_button(session, "Save and restart", settings)
    toast("Settings saved and Redis restarted.", 120)
    session.wait_gone(settings, 30)
    check("clients now need the password", "NOAUTH" in on_host(env, "redis-cli ping"))
    limit = on_host(env, f"REDISCLI_AUTH='{redis_password}' redis-cli --no-auth-warning config get maxmemory | tail -n 1")
    check("the password opens Redis, which has the new limit", limit.strip() == str(128 * 1024 * 1024), limit)
    session.wait_shown("//span[normalize-space()='requirepass is set']", 60)
    session.wait_shown("//div[contains(@class,'db-tile')][div[normalize-space()='Memory used']]/div[starts-with(normalize-space(),'of 134.2 MB')]", 60)
    click_button(session, "Change…", timeout=30)
    session.wait_shown(settings)
    choose(f"{settings}//label[span[normalize-space()='Password (requirepass)']]//select", "clear")
    click_button(session, "Save and restart", settings)
    toast("Settings saved and Redis restarted.", 120)
    session.wait_gone(settings, 30)
    check("the password is gone again", on_host(env, "redis-cli ping").strip() == "PONG")
    session.wait_shown("//span[normalize-space()='no password']", 60)
    session.click("//div[@aria-label='Database engines']/button[normalize-space()='MariaDB']")
    section("Databases & users")

    # Root loses its socket login: the page asks for an administrator and the sign-in brings the
    # listing back.
    maria(f"ALTER USER root@localhost IDENTIFIED VIA mysql_native_password USING PASSWORD('{admin_password}');")
    session.click("//div[contains(@class,'page-head')]//button[@aria-label='Refresh']")
    signin = modal("Sign in to MariaDB")
    session.wait_shown(signin, 60)
    check("the sign-in explains the refused socket login", "refused the local root login" in text_of(session, ".modal"))
    session.type(f"{signin}//input[@type='password']", admin_password)
    click_button(session, "Sign in", signin, timeout=30)
    session.wait_gone(signin, 60)
    session.wait_shown("//section[contains(@class,'db-card')]//span[@title='Database administrator signed in for this session'][normalize-space()='root']", 60)
    wait_until(lambda: "No users yet. System accounts are hidden." in page_text()
               and "needs an administrator sign-in" not in page_text(), 30, "the listing in place of the sign-in request")
    on_host(env, f"mariadb -uroot -p'{admin_password}' -e \"ALTER USER root@localhost IDENTIFIED VIA unix_socket\"")
    session.close()
    session = None

    # A login without sudo.
    start(env["QUARN_TESTHOST_NOSUDO_USER"])
    session.wait_shown("//div[contains(@class,'page-head')]//span[normalize-space()='no sudo']", 90)
    check("the information box tells what still works", "databases can still be managed by signing in" in page_text())
    signin = modal("Sign in to MariaDB")
    session.wait_shown(signin, 60)
    check("the sign-in explanation asks for an administrator account",
          "Sudo is not available for this SSH login, so sign in with a MariaDB administrator account instead." in text_of(session, ".modal"))
except BaseException:
    if session:
        session.screenshot(os.path.join(work, "failure.png"))
        print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    if session:
        session.close()
