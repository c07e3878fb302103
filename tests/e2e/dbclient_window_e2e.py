"""The Database Client page in the real window against the isolated test host, each change checked
with the engine's own client on the host: the test host added through the server form (the
passwordless sudo login, key sign-in); the probe's three local suggestions; "Add and connect" on
MariaDB opens the workspace; a query runs in a SQL tab; a table opens, a cell is edited and saved
through the confirmation; Keep session shows "transaction open" after BEGIN and an INSERT and Commit
clears it; a 100,000-row PostgreSQL result shows its first 1000 rows with the cut line and the page
still answers; the Redis suggestion: a scan, a key opened, its string edited, a console command.

Usage: dbclient_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import click_button, mariadb_stall_report, modal, on_host, testhost_env, text_of, wait_for_mariadb  # noqa: E402
from dbclient_redis_window import redis_path, seed_redis  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
data = os.environ["QUARN_DATA_DIR"]
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
session = None
PAGE = "//div[contains(@class,'dbc-page')]"


def check(what, condition, detail=""):
    if not condition:
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def maria(sql):
    return on_host(env, f"mariadb -N -B <<'SQL'\n{sql}\nSQL\n")


def toast(words, timeout=60):
    wait_until(lambda: any(words in t for t in session.script("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")),
               timeout, f"the notification {words!r}")


def add_server():
    """The test host through the server form: name, address, the login and its key."""
    with open(env["QUARN_TESTHOST_KNOWN_HOSTS"]) as known, open(os.path.join(data, "known_hosts"), "w") as out:
        out.write(known.read())
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(modal(form))
    field = lambda label: f"{modal(form)}//label[span[text()='{label}']]//input"  # noqa: E731
    session.type(field("Name"), "test-host")
    session.type(f"({field('Host')})[1]", env["QUARN_TESTHOST_SSH_HOST"])
    session.type(".modal input[aria-label=Port]", env["QUARN_TESTHOST_SSH_PORT"])
    session.type(field("User"), login)
    session.click(f"{modal(form)}//div[@aria-label='Login with']/button[text()='Key']")
    session.type(field("Private key"), env["QUARN_TESTHOST_KEY"])
    session.click(f"{modal(form)}//button[text()='Add & Connect']")
    session.wait_gone(modal(form), 30)
    nav = "//button[contains(@class,'nav-item')][not(ancestor-or-self::*[@hidden])][normalize-space()='Database Client']"
    session.click(nav, 60)


def suggestion(name):
    return f"{PAGE}//section[@aria-label='Found on this server']//div[contains(@class,'dbc-suggestion')][.//strong[text()='{name}']]"


def type_sql(text):
    """Replaces the SQL tab's editor text with real key events (Ctrl+A, then the text)."""
    editor = f"{PAGE}//div[contains(@class,'dbc-editor')]//div[contains(@class,'cm-content')]"
    session.click(editor)
    session.type(editor, "\ue009a", clear=False)
    session.type(editor, text, clear=False)
    wait_until(lambda: session.script(
        "return document.querySelector('.dbc-editor .cm-content').textContent") == text, 10, f"{text!r} in the editor")


def answers():
    return session.script("return Number(document.querySelector('.dbc-output')?.dataset.answers ?? -1)")


def run_sql(text):
    """Runs the text and waits for the tab's next answer."""
    type_sql(text)
    before = answers()
    click_button(session, "Run", PAGE)
    wait_until(lambda: answers() > before, 180, f"the result of {text!r}")


def result_text():
    return text_of(session, ".dbc-result") or ""


def session_state():
    return text_of(session, ".dbc-session") or text_of(session, ".dbc-toolbar .muted.small") or ""


# Right after the reset: each step is bounded inside the guest and tells on standard error where it
# is, so that a set-up that outlasts its time names the step it waited on (the login, MariaDB's
# first answer, or the SQL, with what the server was doing then).
on_host(env, f"""set -e
echo "set-up: signed in; waiting for MariaDB to answer" >&2
{wait_for_mariadb(90)}
echo "set-up: MariaDB answers; creating shop" >&2
timeout 60 mariadb --connect-timeout=10 <<'SQL' || {{ {mariadb_stall_report("the set-up's SQL failed or did not end within 60 s")}; }}
CREATE DATABASE shop;
CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL) ENGINE=InnoDB;
INSERT INTO shop.items VALUES (1, 'apple'), (2, 'pear'), (3, 'plum');
SQL
""", timeout=200)
seed_redis(env)

try:
    session = Session(binary, output=os.path.join(work, "window.log"))
    session.wait_for_page()
    add_server()

    # The probe suggests the three local servers; MariaDB opens in a workspace.
    for name in ("Local MySQL / MariaDB (admin)", "Local PostgreSQL (admin)", "Local Redis"):
        session.wait_shown(suggestion(name), 90)
    print("ok: the probe suggests the three local connections")
    session.click(f"{suggestion('Local MySQL / MariaDB (admin)')}//button[text()='Add and connect']")
    table_item = f"{PAGE}//aside[@aria-label='Tables']//button[.//span[normalize-space()='items']]"
    session.wait_shown(table_item, 90)
    check("the workspace chose the database shop", session.script(
        "return document.querySelector('.dbc-side select').value") == "shop")

    # A query in the SQL tab.
    run_sql("SELECT id, name FROM items ORDER BY id")
    text = result_text()
    check("the query's rows", "ok" in text and "apple" in text and "plum" in text and "3 rows, 2 columns" in text, text)

    # A table: edit a cell and save it through the confirmation.
    session.click(table_item)
    cell = f"{PAGE}//div[contains(@class,'dbc-data')]//tbody/tr[td[normalize-space()='2']]/td[normalize-space()='pear']"
    session.wait_shown(cell, 60)
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                   ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return null", cell)
    session.type(f"{PAGE}//input[@aria-label='Edit name']", "quince")
    session.type(f"{PAGE}//input[@aria-label='Edit name']", "\ue007", clear=False)
    click_button(session, "Save changes", PAGE)
    dialog = modal("Save changes")
    session.wait_shown(dialog)
    shown = text_of(session, ".modal .dbc-statements") or ""
    check("the confirmation shows the update", shown == "UPDATE `shop`.`items` SET `name` = 'quince' WHERE `id` = '2' LIMIT 1;", shown)
    click_button(session, "Apply", dialog)
    toast("Changes applied")
    session.wait_shown(f"{PAGE}//div[contains(@class,'dbc-data')]//tbody/tr[td[normalize-space()='2']]/td[normalize-space()='quince']", 60)
    check("the new value is on the server", maria("SELECT name FROM shop.items WHERE id = 2").strip() == "quince")

    # Keep session: a transaction across runs, then Commit.
    session.click(f"{PAGE}//div[@aria-label='Workspace tabs']//button[@role='tab'][normalize-space()='SQL 1']")
    session.click(f"{PAGE}//label[contains(normalize-space(),'Keep session')]/input")
    wait_until(lambda: "starts with the next run" in session_state(), 10, "the session note")
    run_sql("BEGIN")
    wait_until(lambda: "transaction open" in session_state(), 30, "transaction open after BEGIN")
    run_sql("INSERT INTO items VALUES (4, 'fig')")
    wait_until(lambda: "transaction open" in session_state(), 30, "transaction open after INSERT")
    check("the insert is not visible outside the session", maria("SELECT COUNT(*) FROM shop.items WHERE id = 4").strip() == "0")
    check("the tab carries the warning dot", session.shown(f"{PAGE}//button[@role='tab'][normalize-space()='SQL 1']/span[contains(@class,'dot-warn')]"))
    before = answers()
    click_button(session, "Commit", PAGE)
    wait_until(lambda: answers() > before, 30, "the answer to Commit")
    wait_until(lambda: "session open" in session_state() and "transaction open" not in session_state(), 30, "the commit")
    check("the commit reached the server", maria("SELECT name FROM shop.items WHERE id = 4").strip() == "fig")

    # A result too long to show whole.
    click_button(session, "Connections", PAGE)
    session.click(f"{suggestion('Local PostgreSQL (admin)')}//button[text()='Add and connect']", 60)
    session.wait_shown(f"{PAGE}//div[contains(@class,'dbc-editor')]//div[contains(@class,'cm-content')]", 90)
    run_sql("SELECT g, md5(g::text) FROM generate_series(1, 100000) g")
    text = result_text()
    check("the cut line", "Showing the first 1000 rows; the statement returned more." in text, text[:300])
    rows = session.script("return document.querySelectorAll('.dbc-result tbody tr').length")
    check("the first 1000 rows are shown", rows == 1000, rows)
    type_sql("SELECT 2")
    session.click(f"{PAGE}//div[@aria-label='Workspace tabs']//button[@aria-label='New SQL tab']")
    session.wait_shown(f"{PAGE}//button[@role='tab'][normalize-space()='SQL 2'][@aria-selected='true']", 30)
    print("ok: the page still answers after the long result")

    # Redis: scan, open a key, edit its string, a console command.
    click_button(session, "Connections", PAGE)
    session.click(f"{suggestion('Local Redis')}//button[text()='Add and connect']", 60)
    redis_path(session, env, check)
finally:
    if session:
        session.close()
