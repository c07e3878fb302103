#!/usr/bin/env bash
# The database client's connection, probe, install, page and export commands through quarn-ipc on
# the isolated test host (MariaDB 10.11, PostgreSQL 15, Redis 7, sqlite3 3.40): saved connections
# with their keychain entries, refusals before anything is saved or run, the probe's suggestions
# and clients, installing a removed sqlite3 through the apt proxy, pages of rows with their totals
# and SQL, row exports written whole, byte for byte, and a deletion during a run leaving no history.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" exports <<'PY'
import json
import time
from db_host_checks import *
from ipc_driver import QuarnIpc

work = os.environ["WORK"]
data = os.path.join(work, "data")
exports = os.path.join(work, "exports")
fixtures = os.path.join(source, "tests", "fixtures", "dbclient")
login = env["QUARN_TESTHOST_NOPASSWD_USER"]


def keychain(connection_id):
    found = subprocess.run(["secret-tool", "lookup", "account", connection_id + ":database"], capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else None


def saved_file():
    with open(os.path.join(data, "db-connections.json")) as f:
        return json.load(f)


def conn(engine, **fields):
    record = {"id": "", "serverId": sudoer, "engine": engine, "name": "", "host": "127.0.0.1", "port": 0,
              "user": "", "database": "", "filePath": "", "localAdmin": False}
    record.update(fields)
    return record


def save(record, password=None):
    return ok("dbc_save " + record["engine"], call("dbc_save", connection=record, password=password))


# ---- The databases the checks use --------------------------------------------------------------
for line in ("systemctl is-active mariadb postgresql redis-server",):
    check("engines active", on_host(line).split() == ["active"] * 3)
set_up = [maria("""CREATE DATABASE shop;
USE shop;
CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40) NULL, note TEXT NULL) ENGINE=InnoDB;
INSERT INTO shop.items SELECT seq, CONCAT('item ', seq), IF(seq % 2 = 0, NULL, 'odd') FROM seq_1_to_5000;
CREATE USER 'app'@'localhost' IDENTIFIED BY 'app-pw';
GRANT ALL ON shop.* TO 'app'@'localhost';"""), psql("CREATE DATABASE shop;"), psql("""CREATE TABLE items (id int PRIMARY KEY, name text, note text);
INSERT INTO items SELECT g, 'item ' || g, CASE WHEN g % 2 = 0 THEN NULL ELSE 'odd' END FROM generate_series(1, 5000) g;
CREATE ROLE app LOGIN PASSWORD 'app-pw';
GRANT ALL ON items TO app;""", database="shop")]
sqlite_file = f"/home/{login}/app.db"
set_up.append(on_host(f"""sqlite3 {sqlite_file} <<'SQL'
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT, n INTEGER);
INSERT INTO t VALUES (1, 'plain', NULL, 5), (2, '', ' lead', -3), (3, 'a,b', 'say "hi"', NULL),
  (4, 'line' || char(10) || 'two', 'tab' || char(9) || 'only', 0);
SQL""", user=login))
check("databases set up", not any("ERROR" in out or "Error" in out for out in set_up), set_up)

# ---- Probe and suggestions ---------------------------------------------------------------------
probe = ok("dbc_probe", call("dbc_probe", serverId=sudoer))
check("probe keys", list(probe) == ["info", "suggestions", "tools"], probe)
check("probe info", probe["info"] == {"binaries": ["mariadb", "mysql", "psql", "sqlite3", "redis-cli"],
                                      "mysqlSocket": "/run/mysqld/mysqld.sock", "postgresPort": 5432,
                                      "redisPing": "PONG", "packageManager": "apt-get"}, probe["info"])
names = [s["name"] for s in probe["suggestions"]]
check("three suggestions", names == ["Local MySQL / MariaDB (admin)", "Local PostgreSQL (admin)", "Local Redis"], names)
check("the PostgreSQL suggestion on the probed port", [(s["engine"], s["port"], s["localAdmin"]) for s in probe["suggestions"]]
      == [("mysql", 3306, True), ("postgres", probe["info"]["postgresPort"], True), ("redis", 6379, False)], probe["suggestions"])
check("tools", probe["tools"] == [
    {"engine": "mysql", "title": "MySQL / MariaDB", "installed": True, "package": "mariadb-client"},
    {"engine": "postgres", "title": "PostgreSQL", "installed": True, "package": "postgresql-client"},
    {"engine": "sqlite", "title": "SQLite", "installed": True, "package": "sqlite3"},
    {"engine": "redis", "title": "Redis", "installed": True, "package": "redis-tools"}], probe["tools"])
fails("dbc_probe of a server gone", call("dbc_probe", serverId="gone"), "This server is no longer in the library.")

maria_admin = save(probe["suggestions"][0])["connection"]
check("suggestion saved with its id", maria_admin["id"] == probe["suggestions"][0]["id"] and maria_admin["localAdmin"], maria_admin)
again = ok("dbc_probe after saving", call("dbc_probe", serverId=sudoer))
check("MariaDB suggestion gone once saved", [s["name"] for s in again["suggestions"]]
      == ["Local PostgreSQL (admin)", "Local Redis"], again["suggestions"])
pg_admin = save(again["suggestions"][0])["connection"]
redis_local = save(again["suggestions"][1])["connection"]

# ---- Saving, listing and passwords -------------------------------------------------------------
item = save(conn("mysql", name="App", user="app", port=3306, database="shop", extraKey={"kept": [1]}), "app-pw")
app_id = item["connection"]["id"]
check("new id is a UUID", len(app_id) == 36 and app_id.count("-") == 4 and app_id == app_id.lower(), app_id)
check("item keys", list(item) == ["connection", "summary", "needsPassword", "hasPassword"], item)
check("item of a password connection", (item["summary"], item["needsPassword"], item["hasPassword"])
      == ("app@127.0.0.1:3306", True, True), item)
check("record keys in order, extra key last", list(item["connection"]) == [
    "id", "serverId", "engine", "name", "host", "port", "user", "database", "filePath", "localAdmin", "extraKey"], item)
check("password in the keychain", keychain(app_id) == "app-pw", keychain(app_id))
pg_app = save(conn("postgres", name="PG app", user="app", port=5432, database="shop"), "app-pw")["connection"]
sqlite_conn = save(conn("sqlite", name="app.db", filePath=sqlite_file), "ignored")["connection"]
check("no keychain entry for SQLite", keychain(sqlite_conn["id"]) is None)

listed = ok("dbc_list", call("dbc_list", serverId=sudoer))
check("list in saving order", [i["connection"]["id"] for i in listed]
      == [maria_admin["id"], pg_admin["id"], redis_local["id"], app_id, pg_app["id"], sqlite_conn["id"]], listed)
summaries = [(i["summary"], i["needsPassword"], i["hasPassword"]) for i in listed]
check("summaries", summaries == [("root via local socket", False, False), ("postgres OS user via local socket", False, False),
                                 ("127.0.0.1:6379", True, False), ("app@127.0.0.1:3306", True, True),
                                 ("app@127.0.0.1:5432", True, True), (sqlite_file, False, False)], summaries)
ok("dbc_list of an unknown server", call("dbc_list", serverId="nobody"), [])
check("extra key in the file", [c for c in saved_file() if c["id"] == app_id][0]["extraKey"] == {"kept": [1]})

renamed = dict(item["connection"], name="App renamed")
after = save(renamed, None)
check("null password keeps the saved one", after["hasPassword"] and keychain(app_id) == "app-pw", after)
check("saved again in place", [c["id"] for c in saved_file()].index(app_id) == 3 and saved_file()[3]["name"] == "App renamed")
throwaway = save(conn("mysql", name="Throwaway", user="x", port=3306), "secret")["connection"]
cleared = save(throwaway, "")
check("empty password on save removes the keychain entry", not cleared["hasPassword"] and keychain(throwaway["id"]) is None, cleared)
ok("dbc_set_password empty", call("dbc_set_password", id=throwaway["id"], password=""), None)
known = [i for i in ok("dbc_list", call("dbc_list", serverId=sudoer)) if i["connection"]["id"] == throwaway["id"]][0]
check("empty password counts as known", known["hasPassword"] and keychain(throwaway["id"]) is None, known)

# Refused before anything is saved or run.
before = saved_file()
fails("relative SQLite path", call("dbc_save", connection=conn("sqlite", filePath="app.db"), password=None),
      "Enter the absolute path of the database file on the server.")
fails("SQLite path starting with -", call("dbc_test", connection=conn("sqlite", filePath="-init x"), password=None),
      "Enter the absolute path of the database file on the server.")
for bad in ("two\nlines", "nul\0byte"):
    fails("password refused: " + repr(bad), call("dbc_save", connection=conn("mysql", user="x"), password=bad),
          contains="password")
    fails("test password refused: " + repr(bad), call("dbc_test", connection=conn("mysql", user="x"), password=bad),
          contains="password")
check("nothing saved by the refusals", saved_file() == before)
fails("dbc_save without serverId", call("dbc_save", connection={"engine": "mysql"}, password=None), contains="serverId")
fails("dbc_save with an unknown engine", call("dbc_save", connection=conn("oracle"), password=None), contains="oracle")

# ---- Connection tests -------------------------------------------------------------------------
for record in (maria_admin, pg_admin, redis_local, item["connection"], pg_app, sqlite_conn):
    ms = ok("dbc_test " + record["name"], call("dbc_test", connection=record, password=None))
    check("round trip time of " + record["name"], isinstance(ms, float) and 0 < ms < 20000, ms)
unsaved = conn("postgres", user="app", port=5432, database="shop")
check("an unsaved record tests with its password", isinstance(ok("dbc_test unsaved", call("dbc_test", connection=unsaved, password="app-pw")), float))
fails("wrong MariaDB password", call("dbc_test", connection=item["connection"], password="wrong"),
      contains="Access denied for user 'app'@'localhost'")
fails("wrong PostgreSQL password", call("dbc_test", connection=unsaved, password="wrong"),
      contains='password authentication failed for user "app"')
fails("missing SQLite file", call("dbc_test", connection=conn("sqlite", filePath="/nonexistent/x.db"), password=None))
on_host("redis-cli CONFIG SET requirepass 'r3dis pw' >/dev/null")
fails("Redis wants a password", call("dbc_test", connection=redis_local, password=None), contains="NOAUTH")
check("Redis with its password", isinstance(ok("dbc_test Redis password", call("dbc_test", connection=redis_local, password="r3dis pw")), float))
on_host("redis-cli -a 'r3dis pw' --no-auth-warning CONFIG SET requirepass '' >/dev/null")
check("the test saved nothing", saved_file() == before and keychain(redis_local["id"]) is None)
fails("dbc_test of a server gone", call("dbc_test", connection=dict(pg_app, serverId="gone"), password=None),
      "This server is no longer in the library.")

# ---- Install of a removed client ---------------------------------------------------------------
on_host("DEBIAN_FRONTEND=noninteractive apt-get remove -y sqlite3 >/dev/null")
missing = ok("dbc_probe without sqlite3", call("dbc_probe", serverId=sudoer))
check("sqlite3 missing", missing["tools"][2] == {"engine": "sqlite", "title": "SQLite", "installed": False, "package": "sqlite3"},
      missing["tools"])
task_id = ok("dbc_install_client", call("dbc_install_client", serverId=sudoer, engine="sqlite"))
done = q.task_end(task_id, 600)
started = [p for p in q.events("task-update") if p.get("id") == task_id and p.get("task")]
check("install task titled and completed", done["status"] == "completed" and started
      and started[0]["task"]["title"] == "Install sqlite3" and started[0]["task"]["kind"] == "Install", (done, started[:1]))
check("sqlite3 installed again", ok("dbc_probe", call("dbc_probe", serverId=sudoer))["tools"][2]["installed"] is True)

# ---- Pages of rows -----------------------------------------------------------------------------
structure = {"columns": [{"name": "id", "type": "int", "nullable": False, "key": "PRI", "extra": ""},
                         {"name": "name", "type": "text", "nullable": True, "key": "", "extra": ""},
                         {"name": "note", "type": "text", "nullable": True, "key": "", "extra": ""}],
             "indexes": [], "foreignKeys": [], "ddl": "", "rowKey": ["id"]}
pg_items = {"database": "shop", "schema": "public", "name": "items"}
my_items = {"database": "shop", "name": "items"}
cases = [
    (app_id, {"table": my_items, "page": 3}, True,
     "SELECT * FROM `shop`.`items` LIMIT 100 OFFSET 300", 5000, "301"),
    (pg_app["id"], {"table": pg_items, "structure": structure, "page": 0}, True,
     'SELECT * FROM "public"."items" ORDER BY "id" ASC LIMIT 100 OFFSET 0', 5000, "1"),
    (pg_app["id"], {"table": pg_items, "structure": structure, "filters": [{"column": "id", "op": "LIKE", "value": "42%"}]}, True,
     'SELECT * FROM "public"."items" WHERE "id"::text LIKE E\'42%\' ORDER BY "id" ASC LIMIT 100 OFFSET 0', 111, "42"),
    (pg_admin["id"], {"table": pg_items, "structure": structure, "filters": [{"column": "note", "op": "IS NULL", "value": "odd"}],
                      "raw": " id > 4990 ", "order": [["id", False]]}, True,
     'SELECT * FROM "public"."items" WHERE "note" IS NULL AND (id > 4990) ORDER BY "id" DESC LIMIT 100 OFFSET 0', 5, "5000"),
    (maria_admin["id"], {"table": my_items, "structure": structure, "filters": [{"column": "name", "op": "=", "value": "item 7"}]}, False,
     "SELECT * FROM `shop`.`items` WHERE `name` = 'item 7' ORDER BY `id` ASC LIMIT 100 OFFSET 0", None, "7"),
]
for connection_id, query, count, sql, total, first in cases:
    page = ok("dbc_page " + sql, call("dbc_page", id=connection_id, query=query, count=count))
    if not page:
        continue
    check("page keys", list(page) == ["sql", "result", "total"] and list(page["result"]) == ["sets", "affected", "messages", "error", "duration"], page.keys())
    check("page sql", page["sql"] == sql, page["sql"])
    check("page total", page["total"] == total, (sql, page["total"]))
    rows = page["result"]["sets"][0]["rows"] if page["result"]["sets"] else []
    check("page first row", page["result"]["error"] is None and rows and rows[0][0] == first and len(rows) <= 100, (sql, rows[:1], page["result"]["error"]))
broken = ok("dbc_page with a broken raw condition",
            call("dbc_page", id=pg_app["id"], query={"table": pg_items, "raw": "no_such_column = 1"}, count=True))
check("broken raw condition inside the result", broken and "no_such_column" in (broken["result"]["error"] or "")
      and broken["total"] is None, broken)
fails("dbc_page of an unknown connection", call("dbc_page", id="gone", query={"table": pg_items}, count=False),
      "This connection no longer exists.")
fails("dbc_page with a bad query", call("dbc_page", id=pg_app["id"], query={"table": pg_items, "page": -1}, count=False),
      contains="invalid args `query`")

# ---- One-shot runs -----------------------------------------------------------------------------
run = ok("dbc_run on MariaDB", call("dbc_run", id=app_id, sql="  SELECT * FROM items\n", database="shop"))
check("run reply keys", list(run) == ["result", "history", "touchesSchema", "inTransaction", "sessionOpen", "sessionDatabase"], list(run))
check("MariaDB rows stop at 1001", len(run["result"]["sets"][0]["rows"]) == 1001, len(run["result"]["sets"][0]["rows"]))
check("no session after a one-shot run", (run["touchesSchema"], run["inTransaction"], run["sessionOpen"], run["sessionDatabase"])
      == (False, False, False, ""), run)
check("history holds the trimmed text", run["history"] == ["SELECT * FROM items"], run["history"])
pg_run = ok("dbc_run on PostgreSQL", call("dbc_run", id=pg_app["id"], sql="SELECT * FROM items", database="shop"))
check("PostgreSQL returns all 5000 rows", len(pg_run["result"]["sets"][0]["rows"]) == 5000)
check("NULL and text cells", pg_run["result"]["sets"][0]["rows"][:2] == [["1", "item 1", "odd"], ["2", "item 2", None]],
      pg_run["result"]["sets"][0]["rows"][:2])
failed_run = ok("dbc_run with an SQL error", call("dbc_run", id=app_id, sql="SELECT nope FROM items", database="shop"))
check("the SQL error is inside the result", "Unknown column 'nope'" in (failed_run["result"]["error"] or "")
      and failed_run["history"][:2] == ["SELECT nope FROM items", "SELECT * FROM items"], failed_run)
again_run = ok("dbc_run again", call("dbc_run", id=app_id, sql="SELECT * FROM items", database="shop"))
check("running a text again moves it to the front", again_run["history"] == ["SELECT * FROM items", "SELECT nope FROM items"], again_run["history"])
schema = ok("dbc_run changing the schema", call("dbc_run", id=app_id, sql="  CREATE TABLE scratch (x INT); DROP TABLE scratch", database="shop"))
check("touchesSchema", schema["touchesSchema"] is True and schema["result"]["error"] is None, schema)
redis_run = ok("dbc_run on Redis", call("dbc_run", id=redis_local["id"], sql="GET x", database=""))
check("Redis is no SQL engine", redis_run["result"]["error"] == "Not a SQL engine." and redis_run["result"]["sets"] == [], redis_run)
fails("dbc_run of an unknown connection", call("dbc_run", id="gone", sql="SELECT 1", database=""), "This connection no longer exists.")
check("the history file holds the connection's texts, newest first", json.load(open(os.path.join(data, "db-client-history.json")))[app_id]
      == ["CREATE TABLE scratch (x INT); DROP TABLE scratch", "SELECT * FROM items", "SELECT nope FROM items"])

# ---- Applying generated statements ------------------------------------------------------------
ok("dbc_apply of nothing, unknown id", call("dbc_apply", id="gone", database="", statements=[]), None)
fails("dbc_apply of an unknown connection", call("dbc_apply", id="gone", database="", statements=["SELECT 1"]),
      "This connection no longer exists.")
ok("dbc_apply of one statement", call("dbc_apply", id=app_id, database="shop",
                                      statements=["UPDATE `shop`.`items` SET `note` = 'one' WHERE `id` = 1 LIMIT 1"]), None)
check("one statement applied", maria("SELECT note FROM shop.items WHERE id = 1").strip() == "one")
failed = fails("dbc_apply whose second statement fails on MariaDB", call("dbc_apply", id=app_id, database="shop", statements=[
    "UPDATE `shop`.`items` SET `note` = 'two' WHERE `id` = 2 LIMIT 1", "INSERT INTO `shop`.`items` (`id`) VALUES (1)"]))
check("MariaDB failure says nothing was committed", failed and "Duplicate entry '1'" in failed and failed.endswith(
    "\n\nThe transaction was not committed. (Tables on a non-transactional engine such as MyISAM keep the statements that already ran.)"), failed)
check("the InnoDB table is unchanged", maria("SELECT IFNULL(note, 'NULL') FROM shop.items WHERE id = 2").strip() == "NULL")
failed = fails("dbc_apply whose second statement fails on PostgreSQL", call("dbc_apply", id=pg_app["id"], database="shop", statements=[
    "UPDATE \"public\".\"items\" SET \"note\" = E'two' WHERE \"id\" = E'2'", "INSERT INTO \"public\".\"items\" (\"id\") VALUES (1)"]))
check("PostgreSQL failure ends with the sentence", failed and "duplicate key" in failed
      and failed.endswith("\n\nThe transaction was not committed."), failed)
check("the PostgreSQL table is unchanged", psql("SELECT coalesce(note, 'NULL') FROM items WHERE id = 2", database="shop").strip() == "NULL")
fails("dbc_apply on Redis", call("dbc_apply", id=redis_local["id"], database="", statements=["SELECT 1"]), "Not a SQL engine.")

# ---- Kept sessions -----------------------------------------------------------------------------
def srun(tab, cid, sql, database):
    reply = ok(f"dbc_session_run {tab}: {sql}", call("dbc_session_run", tab=tab, id=cid, sql=sql, database=database))
    return reply or {"result": {"sets": [], "error": None}, "inTransaction": None, "sessionOpen": None, "sessionDatabase": None}


def first_cell(reply):
    sets = reply["result"]["sets"]
    return sets[-1]["rows"][0][0] if sets and sets[-1]["rows"] else None


# One client throughout a transaction, even when the tab's database changes meanwhile; outside a
# transaction another database starts a client of its own.
for cid, label, table, other, whoami in ((maria_admin["id"], "MariaDB", "shop.items", "mysql", "CONNECTION_ID()"),
                                         (pg_app["id"], "PostgreSQL", "items", "postgres", "pg_backend_pid()")):
    tab = "keep-" + label
    began = srun(tab, cid, f"BEGIN; SELECT {whoami}", "shop")
    client = first_cell(began)
    check(label + ": BEGIN opens a transaction", (began["inTransaction"], began["sessionOpen"], began["sessionDatabase"])
          == (True, True, "shop") and client, began)
    inserted = srun(tab, cid, f"INSERT INTO {table} VALUES (7001, 'kept', NULL)", "shop")
    check(label + ": still inside it after the INSERT", inserted["inTransaction"] is True and inserted["result"]["affected"] == 1, inserted)
    kept = srun(tab, cid, f"SELECT {whoami}", other)
    check(label + ": another database inside the transaction keeps the session and its database",
          (first_cell(kept), kept["inTransaction"], kept["sessionDatabase"]) == (client, True, "shop"), (client, kept))
    unseen = maria("SELECT COUNT(*) FROM shop.items WHERE id = 7001") if label == "MariaDB" else \
        psql("SELECT count(*) FROM items WHERE id = 7001", database="shop")
    check(label + ": the insert is not visible outside the session", unseen.strip() == "0", unseen)
    committed = srun(tab, cid, "COMMIT", other)
    check(label + ": COMMIT ends the transaction", committed["inTransaction"] is False and committed["sessionDatabase"] == "shop", committed)
    seen = maria("SELECT name FROM shop.items WHERE id = 7001") if label == "MariaDB" else \
        psql("SELECT name FROM items WHERE id = 7001", database="shop")
    check(label + ": the commit reached the server", seen.strip() == "kept", seen)
    replaced = srun(tab, cid, f"SELECT {whoami}", other)
    check(label + ": another database outside a transaction starts a new client there",
          replaced["sessionDatabase"] == other and replaced["sessionOpen"] and first_cell(replaced) not in (None, client), (client, replaced))
    ok(label + ": dbc_session_end", call("dbc_session_end", tab=tab), None)

# SQLite has one database: a temporary table shows that the session stays whatever is asked.
srun("keep-SQLite", sqlite_conn["id"], "CREATE TEMP TABLE scratch (a); INSERT INTO scratch VALUES (1)", "main")
stayed = srun("keep-SQLite", sqlite_conn["id"], "SELECT count(*) FROM scratch", "other")
check("SQLite: the session is never replaced for another database",
      (first_cell(stayed), stayed["sessionDatabase"], stayed["result"]["error"]) == ("1", "main", None), stayed)
ok("SQLite: dbc_session_end", call("dbc_session_end", tab="keep-SQLite"), None)
fails("a Redis session", call("dbc_session_run", tab="keep-Redis", id=redis_local["id"], sql="PING", database=""),
      "Could not start a session: Sessions are not available for Redis.")


def sleeping(tag, seconds=30):
    """A statement of this tag runs on the server."""
    return maria(f"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP({seconds}), \\'{tag}\\'%'").strip() != "0"


def answered(request_id):
    q.drain()
    return any(m.get("id") == request_id and "event" not in m for m in q.seen)


def wait_for(condition, what, timeout=30):
    end = time.time() + timeout
    while not condition():
        if time.time() > end:
            check(what, False, "timed out")
            return False
        time.sleep(0.1)
    return True


# A long statement in one tab holds back neither another tab nor End: the tabs' runs do not share a lock.
srun("slow", maria_admin["id"], "SELECT 1", "shop")
srun("quick", maria_admin["id"], "SELECT 1", "shop")
slow = q.send("dbc_session_run", tab="slow", id=maria_admin["id"], sql="SELECT SLEEP(30), 'slow'", database="shop")
if wait_for(lambda: sleeping("slow"), "the long statement runs on the server"):
    quick = srun("quick", maria_admin["id"], "SELECT 2", "shop")
    check("another tab answers while the long statement runs", first_cell(quick) == "2" and not answered(slow), quick)
    ok("dbc_session_end during the long statement", call("dbc_session_end", tab="slow", timeout=10), None)
    # Had End waited for the statement, the run would have answered its row instead.
    cut = q.reply(slow, timeout=20).get("ok") or {}
    check("End cut the run: it answers the session's end", cut.get("sessionOpen") is False and "The session ended" in (cut.get("result", {}).get("error") or ""), cut)
    ended = q.wait(lambda m: m.get("event") == "dbc-session-ended" and m["payload"].get("tab") == "slow", timeout=30)["payload"]
    check("End sends the event with an empty reason", ended == {"tab": "slow", "hadTransaction": False, "reason": ""}, ended)
ok("end the quick tab", call("dbc_session_end", tab="quick"), None)
ok("dbc_session_end of a tab without a session", call("dbc_session_end", tab="never-opened"), None)

sleeper = save(conn("mysql", name="Sleeper", user="app", port=3306, database="shop"), "app-pw")["connection"]
srun("sleeper", sleeper["id"], "SELECT 1", "shop")
slow = q.send("dbc_session_run", tab="sleeper", id=sleeper["id"], sql="SELECT SLEEP(30), 'sleeper'", database="shop")
if wait_for(lambda: sleeping("sleeper"), "the long statement of the connection to delete runs"):
    ok("dbc_delete during a long statement", call("dbc_delete", id=sleeper["id"], timeout=10), None)
    cut = q.reply(slow, timeout=20).get("ok") or {}
    check("the delete cut the run: it answers the session's end", cut.get("sessionOpen") is False
          and "The session ended" in (cut.get("result", {}).get("error") or ""), cut)
    check("no history comes back for the deleted connection",
          sleeper["id"] not in json.load(open(os.path.join(data, "db-client-history.json"))))

# ---- Databases and tables ------------------------------------------------------------------------
psql("CREATE DATABASE closed; ALTER DATABASE closed ALLOW_CONNECTIONS false;")
psql("""CREATE SCHEMA aaa; CREATE TABLE aaa.first (a int); CREATE TABLE never_analysed (a int);
CREATE VIEW plain_view AS SELECT 1 AS a; CREATE MATERIALIZED VIEW counted_view AS SELECT 1 AS a;""", database="shop")
names = ok("dbc_databases PostgreSQL", call("dbc_databases", id=pg_admin["id"]))
check("PostgreSQL databases sorted, without templates or closed ones", names == ["postgres", "shop"], names)
pg_tables = ok("dbc_tables PostgreSQL", call("dbc_tables", id=pg_admin["id"], database="shop")) or []
check("public tables first, each schema by name", [(t["schema"], t["name"]) for t in pg_tables] == [
    ("public", "counted_view"), ("public", "items"), ("public", "never_analysed"), ("public", "plain_view"), ("aaa", "first")], pg_tables)
by_name = {t["name"]: t for t in pg_tables}
check("views and estimates", by_name and (by_name["plain_view"]["isView"], by_name["plain_view"]["rowEstimate"],
                                          by_name["counted_view"]["isView"], by_name["never_analysed"]["rowEstimate"])
      == (True, None, True, None), pg_tables)
my_tables = ok("dbc_tables MariaDB", call("dbc_tables", id=maria_admin["id"], database="shop"))
check("MariaDB tables", [(t["schema"], t["name"], t["isView"]) for t in my_tables or []] == [(None, "items", False)], my_tables)

many = f"/home/{login}/many.db"
script = ["CREATE TABLE \"it's\" (a); INSERT INTO \"it's\" VALUES (1), (2);",
          "CREATE TABLE \"say \"\"x\"\"\" (a); INSERT INTO \"say \"\"x\"\"\" VALUES (1), (2), (3);", "CREATE VIEW a_view AS SELECT 1;"]
script += [f"CREATE TABLE t{n:03} (a);" + (f" INSERT INTO t{n:03} VALUES " + ", ".join(["(1)"] * (n % 3)) + ";" if n % 3 else "")
           for n in range(350)]
on_host(f"rm -f {many} && sqlite3 {many}", user=login, stdin="BEGIN;\n" + "\n".join(script) + "\nCOMMIT;\n")
many_conn = save(conn("sqlite", name="many.db", filePath=many))["connection"]
ok("dbc_databases SQLite", call("dbc_databases", id=many_conn["id"]), ["main"])
lite = ok("dbc_tables SQLite of 350 tables", call("dbc_tables", id=many_conn["id"], database="main")) or []
counts = [(t["name"], t["rowEstimate"], t["estimateIsExact"]) for t in lite]
want = [("a_view", None, False), ("it's", 2, True), ('say "x"', 3, True)]
want += [(f"t{n:03}", n % 3 if n < 298 else None, n < 298) for n in range(350)]
check("the first 300 tables counted exactly, quoted names too, views and the rest not", counts == want,
      [c for c, w in zip(counts, want) if c != w][:5] or counts[:5])
check("SQLite views", lite and lite[0]["isView"] is True and not any(t["isView"] for t in lite[1:]), lite[:1])

# ---- Row exports -------------------------------------------------------------------------------
sqlite_t = {"database": "main", "name": "t"}
sqlite_structure = {"columns": [{"name": "id", "type": "INTEGER", "nullable": True, "key": "PK", "extra": ""},
                                {"name": "name", "type": "TEXT", "nullable": True, "key": "", "extra": ""},
                                {"name": "note", "type": "TEXT", "nullable": True, "key": "", "extra": ""},
                                {"name": "n", "type": "INTEGER", "nullable": True, "key": "", "extra": ""}],
                    "indexes": [], "foreignKeys": [], "ddl": "", "rowKey": ["id"]}
query = {"table": sqlite_t, "structure": sqlite_structure, "order": [["id", True]], "page": 5}
for kind, as_sql in (("csv", False), ("sql", True)):
    target = os.path.join(exports, "rows." + kind)
    with open(target, "w") as f:
        f.write("an older, longer file that the export replaces\n" * 3)
    count = ok("dbc_export_rows " + kind, call("dbc_export_rows", id=sqlite_conn["id"], query=query, sql=as_sql, path=target))
    with open(target, "rb") as got, open(os.path.join(fixtures, "export_rows." + kind), "rb") as want:
        got_bytes, want_bytes = got.read(), want.read()
    check("export " + kind + " byte-exact, page ignored", count == 4 and got_bytes == want_bytes, (count, got_bytes))
filtered = ok("dbc_export_rows filtered", call("dbc_export_rows", id=pg_app["id"], path=os.path.join(exports, "f.csv"), sql=False,
                                               query={"table": pg_items, "structure": structure, "raw": "id <= 3", "page": 9}))
with open(os.path.join(exports, "f.csv"), "rb") as f:
    check("filtered export in row-key order", filtered == 3 and f.read() == b"id,name,note\r\n1,item 1,odd\r\n2,item 2,\r\n3,item 3,odd\r\n")
# MySQL's rows stream too (its client prints each row as it comes): the rows the checks above left
# as they were set up (the sessions changed the first two and added 7001), and the INSERT
# statements of two of them.
counted = ok("dbc_export_rows MySQL", call("dbc_export_rows", id=app_id, path=os.path.join(exports, "m.csv"), sql=False,
                                          query={"table": my_items, "structure": structure, "page": 2,
                                                 "raw": "id > 2 AND id <= 5000"}))
with open(os.path.join(exports, "m.csv"), "rb") as f:
    want = b"id,name,note\r\n" + b"".join(b"%d,item %d,%s\r\n" % (n, n, b"" if n % 2 == 0 else b"odd")
                                          for n in range(3, 5001))
    check("MySQL export of every matching row in row-key order", counted == 4998 and f.read() == want, counted)
ok("dbc_export_rows MySQL as SQL", call("dbc_export_rows", id=app_id, path=os.path.join(exports, "m.sql"), sql=True,
                                        query={"table": my_items, "structure": structure, "raw": "id IN (3, 4)"}), 2)
with open(os.path.join(exports, "m.sql"), "rb") as f:
    lines = f.read().split(b";\n")
    check("MySQL INSERT statements, NULL written NULL", len(lines) == 3 and lines[2] == b"" and
          all(line.startswith(b"INSERT INTO `shop`.`items` (`id`, `name`, `note`) VALUES (") for line in lines[:2]) and
          lines[0].endswith(b"'item 3', 'odd')") and lines[1].endswith(b"'item 4', NULL)"), lines)
missing_folder = os.path.join(exports, "no-such-folder", "x.csv")
fails("export into a missing folder", call("dbc_export_rows", id=sqlite_conn["id"], query=query, sql=False, path=missing_folder),
      contains="Could not save " + missing_folder + ": ")
locked = os.path.join(exports, "locked")
os.mkdir(locked)
kept = os.path.join(locked, "kept.csv")
with open(kept, "w") as f:
    f.write("old content\n")
os.chmod(locked, 0o555)
# Run as root the folder's mode alone would not stop the write; a file attribute does.
subprocess.run(["chattr", "+i", locked], check=False)
locked_reply = call("dbc_export_rows", id=sqlite_conn["id"], query=query, sql=False, path=kept)
subprocess.run(["chattr", "-i", locked], check=False)
fails("export into a folder that cannot be written", locked_reply, contains="Could not save " + kept + ": ")
with open(kept) as f:
    check("the old file stays as it was", f.read() == "old content\n")
os.chmod(locked, 0o755)
fails("export with a broken raw condition", call("dbc_export_rows", id=sqlite_conn["id"], path=os.path.join(exports, "b.csv"),
                                                 sql=False, query={"table": sqlite_t, "raw": "nope = 1"}), contains="nope")
# A one-shot run outlasts the deletion of its connection: what it ran is recorded neither in memory
# nor in the file, where nothing could clear it.
oneshot = save(conn("mysql", name="One-shot", user="app", port=3306, database="shop"), "app-pw")["connection"]
slow = q.send("dbc_run", id=oneshot["id"], sql="SELECT SLEEP(15), 'oneshot'", database="shop")
if wait_for(lambda: sleeping("oneshot", 15), "the one-shot run of the connection to delete runs"):
    ok("dbc_delete during a one-shot run", call("dbc_delete", id=oneshot["id"], timeout=10), None)
    done = q.reply(slow, timeout=60).get("ok") or {}
    check("the run still answers its row, without a history", done.get("result", {}).get("sets", [{}])[0].get("rows")
          == [["0", "oneshot"]] and done.get("history") == [], done)
    ok("no history in memory", call("dbc_history", id=oneshot["id"]), [])
    check("nor in the file", oneshot["id"] not in json.load(open(os.path.join(data, "db-client-history.json"))))

check("nothing written for a failed run", not os.path.exists(os.path.join(exports, "b.csv")))

# ---- Deleting a connection ends its sessions and forgets everything kept for it -----------------
tab = "tab-of-the-deleted-connection"
ok("a session on the connection", call("dbc_session_run", tab=tab, id=app_id, sql="SELECT 1", database="shop"))
ok("dbc_delete", call("dbc_delete", id=app_id), None)
ended = q.wait(lambda m: m.get("event") == "dbc-session-ended" and m["payload"].get("tab") == tab, timeout=30)["payload"]
check("the session-ended event", ended == {"tab": tab, "hadTransaction": False, "reason": ""}, ended)
check("its keychain entry is gone", keychain(app_id) is None)
check("its history is gone", app_id not in json.load(open(os.path.join(data, "db-client-history.json"))))
check("its record is gone", app_id not in [c["id"] for c in saved_file()])
fails("its id no longer resolves", call("dbc_run", id=app_id, sql="SELECT 1", database=""), "This connection no longer exists.")
os.remove(os.path.join(data, "db-connections.json"))
ok("dbc_delete of an unknown id", call("dbc_delete", id="never-saved"), None)
listed_now = ok("dbc_list", call("dbc_list", serverId=sudoer))
check("the file is written even so", len(saved_file()) == len(listed_now), listed_now)

# ---- After a restart ---------------------------------------------------------------------------
q.close()
q2 = QuarnIpc(data)
relisted = {i["connection"]["id"]: i for i in q2.call("dbc_list", serverId=sudoer)["ok"]}
check("an empty password is forgotten at restart", relisted[throwaway["id"]]["hasPassword"] is False, relisted[throwaway["id"]])
check("a stored password is found at restart", relisted[pg_app["id"]]["hasPassword"] is True)
q2.close()
check.finish()
PY
