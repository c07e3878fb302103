#!/usr/bin/env bash
# The database client's console session, catalog, account, import and dump commands through
# quarn-ipc on the isolated test host (MariaDB 10.11, PostgreSQL 15, sqlite3 3.40), with saved
# connections written into the data folder and their passwords in the keychain: sessions and
# their end event, databases, tables and structures, accounts created, granted on a database whose
# name holds a wildcard, changed, revoked and dropped, a grant made by the server's own client
# revoked by the name it was made with, whole databases dumped and imported (as a login with a
# password and as the local admin) without leaving a work folder, a dump that cannot be saved
# leaving the old file as it was, a dump into a missing folder refused without making it, a dump onto a FIFO refused, a CSV import plan applied on each engine with
# NULL and "" read back apart, and the history file without credentials.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" files <<'PY'
import json
import stat
from db_host_checks import *

work = os.environ["WORK"]
data = os.path.join(work, "data")
files = os.path.join(work, "files")
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
pw = " p'w\"$HOME #x\\y "


def conn(cid, engine, **fields):
    record = {"id": cid, "serverId": sudoer, "engine": engine, "name": cid, "host": "127.0.0.1",
              "port": {"mysql": 3306, "postgres": 5432, "redis": 6379}.get(engine, 0), "user": "", "database": "",
              "filePath": "", "localAdmin": False}
    record.update(fields)
    return record


def work_folders():
    return on_host("ls -d /tmp/quarn-db.* 2>/dev/null || true").split()


# ---- Databases, accounts and the saved connections ---------------------------------------------
check("engines active", on_host("systemctl is-active mariadb postgresql redis-server").split() == ["active"] * 3)
literal = pw.replace("\\", "\\\\").replace("'", "''")
set_up = [maria(f"""CREATE DATABASE shop; CREATE DATABASE shop_1; CREATE DATABASE shopX1;
CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));
INSERT INTO shop.items VALUES (1, 'one'), (2, 'two'), (3, 'it''s three');
CREATE USER 'qnu'@'%' IDENTIFIED BY '{literal}'; GRANT ALL ON shop.* TO 'qnu'@'%';"""),
          psql(f"CREATE ROLE qnu LOGIN PASSWORD E'{literal}'; CREATE DATABASE shop OWNER qnu; CREATE DATABASE shop_1;"),
          pg_as("qnu", pw, "CREATE TABLE items (id int PRIMARY KEY, name text); "
                "INSERT INTO items VALUES (1, 'one'), (2, 'two'), (3, 'it''s three');", "shop"),
          on_host(f"""sqlite3 /home/{login}/shop.db "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);
INSERT INTO items VALUES (1, 'one'), (2, 'two'), (3, 'it''s three');" """, user=login)]
check("databases set up", not any("ERROR" in out or "Error" in out for out in set_up), set_up)
connections = [conn("my", "mysql", user="qnu", database="shop"), conn("pg", "postgres", user="qnu", database="shop"),
               conn("lite", "sqlite", filePath=f"/home/{login}/shop.db"),
               conn("myadmin", "mysql", user="root", localAdmin=True),
               conn("pgadmin", "postgres", user="postgres", database="postgres", localAdmin=True),
               conn("redis", "redis")]
for record in connections:
    ok("dbc_save " + record["id"], call("dbc_save", connection=record, password=pw if record["id"] in ("my", "pg") else None))
gone = "This connection no longer exists."

# ---- Console sessions ---------------------------------------------------------------------------
first = ok("dbc_session_run starts", call("dbc_session_run", tab="t1", id="pg", sql="CREATE TEMP TABLE tmp (a int); INSERT INTO tmp VALUES (1), (2)", database="shop"))
check("reply keys", first and list(first) == ["result", "history", "touchesSchema", "inTransaction", "sessionOpen", "sessionDatabase"], first)
check("a session in shop", first and first["sessionOpen"] and first["sessionDatabase"] == "shop" and first["result"]["affected"] == 2, first)
seen = ok("dbc_session_run again", call("dbc_session_run", tab="t1", id="pg", sql="SELECT count(*) FROM tmp", database="shop"))
check("the temporary table carried over", seen and seen["result"]["sets"][0]["rows"] == [["2"]], seen)
check("history newest first", seen and seen["history"][:2] == ["SELECT count(*) FROM tmp", "CREATE TEMP TABLE tmp (a int); INSERT INTO tmp VALUES (1), (2)"], seen)
opened = ok("BEGIN", call("dbc_session_run", tab="t1", id="pg", sql="BEGIN; INSERT INTO items VALUES (9, 'nine')", database="shop"))
check("in a transaction", opened and opened["inTransaction"], opened)
ok("dbc_session_end", call("dbc_session_end", tab="t1"), None)
ended = q.wait(lambda m: m.get("event") == "dbc-session-ended" and m["payload"]["tab"] == "t1", timeout=30)
check("the end event", ended and list(ended["payload"]) == ["tab", "hadTransaction", "reason"]
      and ended["payload"] == {"tab": "t1", "hadTransaction": False, "reason": ""}, ended)
check("the open transaction was rolled back", pg_as("qnu", pw, "SELECT count(*) FROM items WHERE id = 9", "shop") == "0")
ok("dbc_session_end of a tab without a session", call("dbc_session_end", tab="none"), None)
for cid in ("my", "lite"):
    reply = ok("dbc_session_run " + cid, call("dbc_session_run", tab="t-" + cid, id=cid, sql="SELECT name FROM items WHERE id = 3", database="shop"))
    check("session rows of " + cid, reply and reply["result"]["sets"][0]["rows"] == [["it's three"]] and reply["sessionOpen"], reply)
    ok("end " + cid, call("dbc_session_end", tab="t-" + cid), None)
fails("a Redis session", call("dbc_session_run", tab="r", id="redis", sql="PING", database=""),
      "Could not start a session: Sessions are not available for Redis.")
fails("a session on an unknown connection", call("dbc_session_run", tab="x", id="gone", sql="SELECT 1", database=""), gone)

# ---- Databases, tables and structures ----------------------------------------------------------
dbs = ok("dbc_databases MariaDB", call("dbc_databases", id="myadmin"))
check("MariaDB databases", dbs and {"shop", "shop_1", "shopX1", "mysql"} <= set(dbs), dbs)
dbs = ok("dbc_databases PostgreSQL", call("dbc_databases", id="pgadmin"))
check("PostgreSQL databases sorted, no templates", dbs and dbs == sorted(dbs) and "shop" in dbs and "template0" not in dbs, dbs)
ok("dbc_databases SQLite", call("dbc_databases", id="lite"), ["main"])
fails("dbc_databases Redis", call("dbc_databases", id="redis"), "Not a SQL engine.")
tables = ok("dbc_tables PostgreSQL", call("dbc_tables", id="pg", database="shop"))
check("the table record", tables and tables[0] == {"database": "shop", "schema": "public", "name": "items", "isView": False,
                                                   "rowEstimate": tables[0]["rowEstimate"], "estimateIsExact": False,
                                                   "sizeBytes": tables[0]["sizeBytes"]} and list(tables[0]) == [
    "database", "schema", "name", "isView", "rowEstimate", "estimateIsExact", "sizeBytes"], tables)
lite_tables = ok("dbc_tables SQLite", call("dbc_tables", id="lite", database="main"))
check("SQLite counts exactly", lite_tables and (lite_tables[0]["rowEstimate"], lite_tables[0]["estimateIsExact"]) == (3, True), lite_tables)
fails("dbc_tables on an unknown connection", call("dbc_tables", id="gone", database="shop"), gone)
for cid, table in (("my", {"database": "shop", "name": "items"}), ("pg", tables[0] if tables else {}), ("lite", {"database": "main", "name": "items"})):
    s = ok("dbc_structure " + cid, call("dbc_structure", id=cid, table=table))
    check("structure of " + cid, s and list(s) == ["columns", "indexes", "foreignKeys", "ddl", "ddlError", "rowKey"]
          and s["rowKey"] == ["id"] and [c["name"] for c in s["columns"]] == ["id", "name"] and s["ddl"], s)
fails("dbc_structure with a table without a name", call("dbc_structure", id="pg", table={"database": "shop"}), contains="name")

# ---- Accounts and grants ------------------------------------------------------------------------
users = ok("dbc_users MariaDB", call("dbc_users", id="myadmin"))
check("the MariaDB accounts", users and {"name": "qnu", "host": "%", "attributes": ""} in users, users)
roles = ok("dbc_users PostgreSQL", call("dbc_users", id="pgadmin"))
check("roles with their attributes", roles and {"name": "postgres", "host": None, "attributes": "superuser, login, create db, create role"} in roles, roles)
fails("dbc_users SQLite", call("dbc_users", id="lite"), "SQLite has no user accounts.")
ok("dbc_grants SQLite", call("dbc_grants", id="lite", user={"name": "x"}), [])
fails("dbc_users as a login without the right", call("dbc_users", id="my"), contains="denied")
fails("an unknown action kind", call("dbc_user_sql", id="my", action={"kind": "rename", "user": {"name": "x"}}), contains="rename")
fails("a create without host", call("dbc_user_sql", id="gone", action={"kind": "create", "name": "x", "password": "y"}), contains="host")
new_pw = "n'ew \\pw"
for cid, engine in (("myadmin", "mysql"), ("pgadmin", "postgres")):
    shopper = {"name": "shopper", "host": "%" if engine == "mysql" else None, "attributes": ""}
    create = {"kind": "create", "name": " shopper ", "host": " % ", "password": "first pw"}
    shown = ok("dbc_user_sql create " + engine, call("dbc_user_sql", id=cid, action=create))
    check("the password is masked", shown and "first pw" not in shown and shown.endswith("'\u2022\u2022\u2022\u2022\u2022\u2022'"), shown)
    ok("create " + engine, call("dbc_user_apply", id=cid, action=dict(create, name="shopper", host="%")), None)
    ok("grant shop_1 " + engine, call("dbc_user_apply", id=cid, action={"kind": "grant", "user": shopper, "database": "shop_1"}), None)
    lines = ok("dbc_grants " + engine, call("dbc_grants", id=cid, user=shopper))
    if engine == "mysql":
        check("the server's own GRANT lines", lines and "GRANT ALL PRIVILEGES ON `shop\\_1`.* TO `shopper`@`%`" in lines, lines)
        check("the login opens shop_1", maria_as("shopper", "first pw", "CREATE TABLE shop_1.t (a int); SELECT 'ok';") == "ok")
        check("but not shopX1", "denied" in maria_as("shopper", "first pw", "CREATE TABLE shopX1.t (a int);"))
    else:
        check("privileges per database", lines and "shop_1: CONNECT, CREATE, TEMPORARY" in lines
              and not any(l.startswith("Member of") for l in lines), lines)
        check("the role logs in", pg_as("shopper", "first pw", "SELECT 'ok'", "shop_1") == "ok")
    ok("password " + engine, call("dbc_user_apply", id=cid, action={"kind": "password", "user": shopper, "password": new_pw}), None)
    if engine == "mysql":
        check("the new password logs in", maria_as("shopper", new_pw, "SELECT 'ok';") == "ok")
    else:
        check("the new password logs in", pg_as("shopper", new_pw, "SELECT 'ok'", "shop_1") == "ok")
    ok("revoke " + engine, call("dbc_user_apply", id=cid, action={"kind": "revoke", "user": shopper, "database": "shop_1"}), None)
    if engine == "postgres":
        psql("DROP DATABASE shop_1")
    drop = ok("dbc_user_sql drop", call("dbc_user_sql", id=cid, action={"kind": "drop", "user": shopper}))
    check("the drop statement", drop in ("DROP USER 'shopper'@'%'", 'DROP ROLE "shopper"'), drop)
    ok("drop " + engine, call("dbc_user_apply", id=cid, action={"kind": "drop", "user": shopper}), None)
    fails("drop again " + engine, call("dbc_user_apply", id=cid, action={"kind": "drop", "user": shopper}))

# A grant made by the server's own client is kept as the name was written, `shop_x` (a wildcard),
# and one made here as `shop\_x`: a revoke takes away whichever the account holds, and only those.
maria("""CREATE DATABASE shop_x; CREATE DATABASE shopAx; CREATE USER 'app'@'localhost' IDENTIFIED BY 'app-pw';
GRANT ALL ON shop_x.* TO 'app'@'localhost'; GRANT SELECT ON shopAx.* TO 'app'@'localhost';""")
app = {"name": "app", "host": "localhost", "attributes": ""}
revoke_x = {"kind": "revoke", "user": app, "database": "shop_x"}


def app_grants():
    return ok("dbc_grants app", call("dbc_grants", id="myadmin", user=app)) or []


check("the grant as written", "GRANT ALL PRIVILEGES ON `shop_x`.* TO `app`@`localhost`" in app_grants(), app_grants())
shown = ok("dbc_user_sql revoke", call("dbc_user_sql", id="myadmin", action=revoke_x))
check("the preview is the statement the apply sends", shown == "REVOKE ALL PRIVILEGES ON `shop_x`.* FROM 'app'@'localhost'", shown)
ok("revoke a grant made elsewhere", call("dbc_user_apply", id="myadmin", action=revoke_x), None)
check("no grant on shop_x left, shopAx kept", not any("shop_x" in l or "shop\\_x" in l for l in app_grants())
      and "GRANT SELECT ON `shopAx`.* TO `app`@`localhost`" in app_grants(), app_grants())
check("the login is shut out of shop_x", "denied" in maria_as("app", "app-pw", "CREATE TABLE shop_x.t (a int);"))
maria("GRANT ALL ON shop_x.* TO 'app'@'localhost'; GRANT SELECT ON `shop\\_x`.* TO 'app'@'localhost';")
check("both forms held", sum(("shop_x`" in l or "shop\\_x`" in l) for l in app_grants()) == 2, app_grants())
shown = ok("dbc_user_sql revoke of both", call("dbc_user_sql", id="myadmin", action=revoke_x))
check("the preview names both statements", sorted(shown.split(";\n")) == [
    "REVOKE ALL PRIVILEGES ON `shop\\_x`.* FROM 'app'@'localhost'",
    "REVOKE ALL PRIVILEGES ON `shop_x`.* FROM 'app'@'localhost'"], shown)
ok("revoke both at once", call("dbc_user_apply", id="myadmin", action=revoke_x), None)
check("neither left", not any("shop_x" in l or "shop\\_x" in l for l in app_grants()), app_grants())
fails("revoking what is not granted", call("dbc_user_apply", id="myadmin", action=revoke_x), contains="There is no such grant")

# ---- Dump and import ----------------------------------------------------------------------------
for cid, database, count in (("my", "shop", "SELECT count(*) FROM shop.items"), ("pg", "shop", None), ("lite", "", None),
                             ("myadmin", "shop", None), ("pgadmin", "shop", None)):
    path = os.path.join(files, cid + " dump.sql")
    size = ok("dbc_dump " + cid, call("dbc_dump", id=cid, database=database, path=path, timeout=300))
    check("dump saved " + cid, size and os.path.getsize(path) == size, size)
    with open(path) as f:
        check("dump holds the rows " + cid, "three" in f.read())
    check("no work folder after the dump " + cid, work_folders() == [], work_folders())
    delete = "DELETE FROM items WHERE id = 3" if cid != "my" and cid != "myadmin" else "DELETE FROM shop.items WHERE id = 3"
    if cid in ("my", "myadmin"):
        maria(delete)
    elif cid in ("pg", "pgadmin"):
        # A plain dump creates its tables again.
        psql(delete + "; DROP TABLE items", database="shop")
    else:
        on_host(f"sqlite3 /home/{login}/shop.db 'DELETE FROM items WHERE id = 3; DROP TABLE items;'", user=login)
    reply = ok("dbc_import " + cid, call("dbc_import", id=cid, database=database, path=path, timeout=300))
    check("import ran " + cid, reply and reply["ok"] is True and list(reply) == ["ok", "lines"], reply)
    if cid in ("my", "myadmin"):
        back = maria("SELECT name FROM shop.items WHERE id = 3").strip()
    elif cid in ("pg", "pgadmin"):
        back = psql("SELECT name FROM items WHERE id = 3", database="shop").strip()
    else:
        back = on_host(f"sqlite3 /home/{login}/shop.db 'SELECT name FROM items WHERE id = 3'", user=login).strip()
    check("the row is back " + cid, back == "it's three", back)
    check("no work folder after the import " + cid, work_folders() == [], work_folders())

broken = os.path.join(files, "broken's file.sql")
with open(broken, "w") as f:
    f.write("SELECT 1;\nSELECT * FROM no_such_table;\n")
reply = ok("a failing import", call("dbc_import", id="pg", database="shop", path=broken))
check("answered, not failed", reply and reply["ok"] is False and any("no_such_table" in l for l in reply["lines"]), reply)
empty = os.path.join(files, "empty.sql")
open(empty, "w").close()
ok("an empty import", call("dbc_import", id="lite", database="", path=empty), {"ok": True, "lines": ["The file ran without printing anything."]})
fails("an import of a missing local file", call("dbc_import", id="pg", database="shop", path=os.path.join(files, "none.sql")), contains="Upload failed: ")
check("no work folder after failures", work_folders() == [], work_folders())

kept_folder = os.path.join(files, "kept")
os.mkdir(kept_folder)
kept = os.path.join(kept_folder, "old.sql")
with open(kept, "wb") as f:
    f.write(b"the old dump\n")
subprocess.run(["chattr", "+i", kept_folder], check=False)
failed = call("dbc_dump", id="pg", database="shop", path=kept)
subprocess.run(["chattr", "-i", kept_folder], check=False)
fails("a dump that cannot be saved", failed)
with open(kept, "rb") as f:
    check("the old file is byte for byte as it was", f.read() == b"the old dump\n")
check("nothing else beside it", os.listdir(kept_folder) == ["old.sql"], os.listdir(kept_folder))
fails("a dump of a database that does not exist", call("dbc_dump", id="pg", database="nope", path=kept), contains="nope")
check("no work folder after a failed dump", work_folders() == [], work_folders())
fails("dbc_dump of an unknown connection", call("dbc_dump", id="gone", database="", path=kept), gone)
# The folder of the target must exist: only the work folder beside the target is made.
missing = os.path.join(files, "no such folder", "below", "shop.sql")
fails("a dump into a folder that does not exist", call("dbc_dump", id="pg", database="shop", path=missing), "No such file or directory")
check("the folder was not made", not os.path.exists(os.path.join(files, "no such folder")), os.listdir(files))
check("no work folder after it", work_folders() == [], work_folders())
# A FIFO (as a link to /dev/null would be, run as root) is refused and stays a FIFO.
pipe = os.path.join(files, "pipe.sql")
os.mkfifo(pipe)
fails("a dump onto a FIFO", call("dbc_dump", id="pg", database="shop", path=pipe), "Not a regular file.")
check("the FIFO is as it was", stat.S_ISFIFO(os.lstat(pipe).st_mode), os.lstat(pipe))
os.remove(pipe)

# ---- History without credentials ---------------------------------------------------------------
secret_sql = ["CREATE USER hidden IDENTIFIED BY 'x'", "SELECT 'kept in the file'"]
for sql in secret_sql:
    call("dbc_session_run", tab="h", id="my", sql=sql, database="shop")
call("dbc_session_end", tab="h")
secret_redis = ["CONFIG SET requirepass ''", "AUTH u p", "ACL SETUSER hidden off", "MIGRATE 127.0.0.1 6380 k 0 100 AUTH2 u p", "PING"]
for line in secret_redis:
    call("dbc_redis_console", id="redis", line=line, dbn=0)
shown = ok("dbc_history", call("dbc_history", id="my"))
check("the history shows every text", shown and shown[:2] == list(reversed(secret_sql)), shown)
shown_redis = ok("dbc_history Redis", call("dbc_history", id="redis"))
check("the Redis history shows every line", shown_redis and shown_redis[:5] == list(reversed(secret_redis)), shown_redis)
with open(os.path.join(data, "db-client-history.json")) as f:
    saved = json.load(f)
check("the file keeps the harmless texts", "SELECT 'kept in the file'" in saved.get("my", []) and saved.get("redis") == ["PING"], saved)
text = json.dumps(saved)
for secret in ("IDENTIFIED BY", "requirepass", "AUTH u p", "ACL SETUSER", "AUTH2"):
    check("the file lacks " + secret, secret not in text, text)
ok("dbc_history_clear", call("dbc_history_clear", id="my"), None)
ok("cleared", call("dbc_history", id="my"), [])

# ---- The commands that need no server ----------------------------------------------------------
check_reply = ok("dbc_check", call("dbc_check", engine="postgres", sql="BEGIN; DROP TABLE t", keepSession=False))
check("danger and uncommitted", check_reply and check_reply["danger"].startswith("DROP permanently removes") and check_reply["uncommitted"], check_reply)
ok("dbc_row_sql", call("dbc_row_sql", engine="mysql", table={"database": "shop", "name": "items"},
                       ops=[{"kind": "delete", "key": [["id", "int", "3"]]}]), ["DELETE FROM `shop`.`items` WHERE `id` = '3' LIMIT 1"])
csv = os.path.join(files, "rows.csv")
with open(csv, "w") as f:
    f.write("id,name\r\n4,\r\n5,\"\"\r\n")
plan = ok("dbc_csv_plan", call("dbc_csv_plan", engine="postgres", table=tables[0] if tables else {}, path=csv, structure=call("dbc_structure", id="pg", table=tables[0] if tables else {})["ok"]))
check("NULL and empty apart", plan and plan["statements"] == ['INSERT INTO "public"."items" ("id", "name") VALUES (E\'4\', NULL)',
                                                               'INSERT INTO "public"."items" ("id", "name") VALUES (E\'5\', E\'\')'], plan)
# The plan applied on each engine: NULL and "" read back apart.
for cid, engine, database, table in (("my", "mysql", "shop", {"database": "shop", "name": "items"}),
                                     ("pg", "postgres", "shop", tables[0] if tables else {}),
                                     ("lite", "sqlite", "main", {"database": "main", "name": "items"})):
    structure = call("dbc_structure", id=cid, table=table).get("ok")
    plan = ok("dbc_csv_plan " + cid, call("dbc_csv_plan", engine=engine, table=table, path=csv, structure=structure))
    ok("dbc_apply of the plan " + cid, call("dbc_apply", id=cid, database=database, statements=plan["statements"] if plan else []), None)
    back = ok("read back " + cid, call("dbc_run", id=cid, database=database,
                                       sql="SELECT id, name IS NULL AS n, name FROM " + ("shop.items" if cid == "my" else "items")
                                       + " WHERE id IN (4, 5) ORDER BY id"))
    rows = back["result"]["sets"][0]["rows"] if back and back["result"]["sets"] else None
    want_true = "t" if engine == "postgres" else "1"
    want_false = "f" if engine == "postgres" else "0"
    check("NULL and empty apart on " + cid, rows == [["4", want_true, None], ["5", want_false, ""]], back)
ok("dbc_result_text", call("dbc_result_text", engine="sqlite", columns=["a"], rows=[[None], [""]], sql=False), "a\r\n\r\n\"\"\r\n")
q.close()
check.finish()
PY
