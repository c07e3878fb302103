#!/usr/bin/env bash
# The database servers' commands through quarn-ipc on the isolated test host (MariaDB 10.11,
# PostgreSQL 15, Redis 7): detection as root, without sudo, under a German locale and without a
# package manager (the install blockers); listing,
# creating, granting, revoking and dropping with names that need quoting, each checked by logging
# in with the engine's own client; the administrator sign-in; passwords kept out of command lines,
# the journal and the data folder; dumps and restores of MariaDB and PostgreSQL, signed in and not,
# a damaged dump refused, a cancelled dump leaving nothing behind; configuration files read, saved
# and restored, a broken save undone.
set -euo pipefail
"${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import json
from db_host_checks import *

# ---- Detection -------------------------------------------------------------------------------
reply = call("db_detect", id=root)
detected = ok("db_detect as root", reply)
check("reply keys", list(detected) == ["detection", "canSudo", "signedIn", "installBlockers"] and detected["canSudo"] is True
      and detected["signedIn"] == {} and detected["installBlockers"] == {}, list(detected))
engines = detected["detection"]["engines"]
check("engines found", list(engines) == ["mariadb", "postgres", "redis"], list(engines))
m, p, r = engines["mariadb"], engines["postgres"], engines["redis"]
check("mariadb facts", (m["unit"], m["bootUnit"], m["port"], m["dataDir"], m["client"], m["dump"], m["pkg"])
      == ("mariadb", "mariadb", 3306, "/var/lib/mysql", "mariadb", "mariadb-dump", "mariadb-server-core")
      and m["version"].startswith("10.11.") and m["listen"] == ["127.0.0.1:3306"] and m["pkgVersion"]
      and "/etc/mysql/mariadb.conf.d/50-server.cnf" in m["configFiles"], m)
check("postgres cluster facts", (p["unit"], p["bootUnit"], p["port"], p["dataDir"], p["client"], p["dump"], p["pkg"])
      == ("postgresql@15-main", "postgresql", 5432, "/var/lib/postgresql/15/main", "psql", "pg_dump", "postgresql-15")
      and p["extras"]["cluster"] == "15 main", p)
check("redis facts", (r["unit"], r["port"], r["client"], r["pkg"], r["extras"].get("confreadable"))
      == ("redis-server", 6379, "redis-cli", "redis-server", "1") and r["isActive"] and r["pkgVersion"], r)

reply = call("db_detect", id=nosudo)
plain = ok("db_detect without sudo", reply)
check("canSudo false without sudo", plain and plain["canSudo"] is False, plain)
if plain:
    redis_plain = plain["detection"]["engines"]["redis"]
    # /etc/redis is closed to other users, so the script finds no file and prints no file facts.
    check("Redis file unseen without sudo", "confreadable" not in redis_plain["extras"]
          and redis_plain["configFiles"] == [] and redis_plain["listen"] == [], redis_plain)
# With the folder open to search, the file is seen but cannot be read.
mode = on_host("stat -c %a /etc/redis").strip()
on_host("chmod o+x /etc/redis")
seen = ok("db_detect without sudo, the Redis file visible", call("db_detect", id=nosudo))
if seen:
    extras = seen["detection"]["engines"]["redis"]["extras"]
    check("Redis file seen but not readable", (extras.get("confreadable"), extras.get("haspass"))
          == ("0", "0") and seen["detection"]["engines"]["redis"]["configFiles"] == ["/etc/redis/redis.conf"], extras)
on_host(f"chmod {mode} /etc/redis")

on_host("printf 'LANG=C.UTF-8\\nLANGUAGE=de\\n' > /etc/default/locale")
german = ok("db_detect under LANGUAGE=de", call("db_detect", id=nosudo))
if german:
    g = german["detection"]["engines"]["mariadb"]
    check("package versions read under LANGUAGE=de", g["pkgVersion"] == m["pkgVersion"] and g["candidate"] == m["candidate"], g)
on_host("rm -f /etc/default/locale")

# Without a package manager the installation panel shows, for each engine that is not installed,
# why it cannot be: the detection's reply names it, and the install is refused with those words.
# The page's own test reads a capture of this reply.
on_host("mv /usr/bin/apt-get /usr/bin/apt-get.aside")
bare = ok("db_detect without apt-get", call("db_detect", id=root))
none = "No supported package manager (apt, dnf, yum or apk) was found on Debian GNU/Linux 12 (bookworm)."
check("no package manager", bare and bare["detection"]["host"]["packageManager"] == "", bare and bare["detection"]["host"])
check("the blockers of the engines not installed", bare and bare["installBlockers"] == {"mysql": none, "mongo": none},
      bare and bare["installBlockers"])
fails("the install refused with the same words", call("db_package_task", id=root, engine="mongo", action="install", deleteData=False), none)
with open(os.path.join(source, "tests", "fixtures", "databases", "detect_reply_without_package_manager.json")) as f:
    captured = json.load(f)
check("the page's capture has this reply's shape", bare and list(captured) == list(bare)
      and list(captured["detection"]["engines"]) == list(bare["detection"]["engines"])
      and captured["installBlockers"] == bare["installBlockers"]
      and captured["detection"]["host"] == bare["detection"]["host"], captured)
on_host("mv /usr/bin/apt-get.aside /usr/bin/apt-get")
check("the package manager is back", ok("db_detect with apt-get again", call("db_detect", id=root))["installBlockers"] == {})

# ---- Redis and argument answers --------------------------------------------------------------
db_error("db_load redis", call("db_load", id=root, engine="redis"), "Not supported.")
db_error("db_sign_in redis", call("db_sign_in", id=root, engine="redis", user="u", password="p"), "Not supported.")
db_error("db_charsets redis", call("db_charsets", id=root, engine="redis"), "Not supported.")
db_error("db_drop_database redis", call("db_drop_database", id=root, engine="redis", name="0", force=False), "Not supported.")
db_error("db_create_user redis", call("db_create_user", id=root, engine="redis", name="u", scope="", password="p"),
         "Redis users are not managed here.")
db_error("db_create_user redis, empty", call("db_create_user", id=root, engine="redis", name="", scope="", password="p"),
         "Enter a user name.")
db_error("db_change_password redis", call("db_change_password", id=root, engine="redis", name="u", scope="", password="p"),
         "Not supported.")
db_error("db_grant redis", call("db_grant", id=root, engine="redis", user="u", scope="", database="d", access="all"),
         "Not supported.")
db_error("db_revoke redis", call("db_revoke", id=root, engine="redis", user="u", scope="",
                                 target={"kind": "mongo", "role": "r", "database": "d"}), "Not supported.")
db_error("db_drop_user redis", call("db_drop_user", id=root, engine="redis", name="u", scope="", databases=[]), "Not supported.")
db_error("db_create_database redis", call("db_create_database", id=root, engine="redis", db={"name": "x"}),
         "Redis has no named databases.")
db_error("db_create_with_user redis", call("db_create_with_user", id=root, engine="redis", database="x", user="u",
                                           scope="", password="p"), "Redis has no named databases.")
check("unknown engine is an argument error", isinstance(call("db_load", id=root, engine="oracle").get("error"), str))
check("bad access is an argument error",
      isinstance(call("db_grant", id=root, engine="mariadb", user="u", scope="%", database="d", access="root").get("error"), str))
generated = call("db_generate_password")["ok"]
check("generated password", len(generated) == 24 and not set(generated) & set("IOl01"), generated)
check("sign-out without sign-in", call("db_sign_out", id=root, engine="postgres").get("ok", 1) is None)
charsets = ok("db_charsets mariadb", call("db_charsets", id=root, engine="mariadb"))
check("charsets hold utf8mb4", charsets and any(c[0] == "utf8mb4" for c in charsets["charsets"])
      and "utf8mb4_bin" in charsets["collations"]["utf8mb4"], str(charsets)[:200])

# ---- MariaDB: awkward names listed exactly, acted on exactly ----------------------------------
maria("CREATE DATABASE `a\\b`; CREATE DATABASE `a\\\\b`; CREATE DATABASE `t\tq'u\"o``b`;"
      " CREATE DATABASE `shop_1`; CREATE DATABASE `shopX1`; CREATE DATABASE `100%`; CREATE DATABASE `база`;"
      " CREATE TABLE `shop_1`.t (id INT); INSERT INTO `shop_1`.t VALUES (1);"
      " CREATE TABLE `shopX1`.t (id INT); INSERT INTO `shopX1`.t VALUES (2);"
      " CREATE USER 'a\\\\b'@'localhost' IDENTIFIED BY 'x'; CREATE USER 'a\\\\\\\\b'@'localhost' IDENTIFIED BY 'x';")
names = {"a\\b", "a\\\\b", "t\tq'u\"o`b", "shop_1", "shopX1", "100%", "база"}
listing = ok("db_load mariadb", call("db_load", id=root, engine="mariadb"))
listed = {d["name"] for d in listing["databases"]} if listing else set()
check("awkward databases listed exactly", names <= listed, listed)
check("system databases marked", listing and {d["name"] for d in listing["databases"] if d["isSystem"]}
      == {"information_schema", "mysql", "performance_schema", "sys"}, listing and listing["databases"])
ok("db_load as mysql too", call("db_load", id=root, engine="mysql"))

ok("drop database a\\b", call("db_drop_database", id=root, engine="mariadb", name="a\\b", force=False), None)
left = maria("SHOW DATABASES;").split("\n")
check("a\\b gone, its neighbour a\\\\b stays", "a\\\\b" not in left and "a\\\\\\\\b" in left, left)
ok("drop database with quotes and a tab", call("db_drop_database", id=root, engine="mariadb", name="t\tq'u\"o`b", force=False))

# Accounts, passwords and each scope.
pw = "'q\"uo\\te pw"
ok("create user shopper", call("db_create_user", id=root, engine="mariadb", name="shopper", scope="localhost", password=" " + pw))
check("shopper logs in with the password", maria_as("shopper", " " + pw, "SELECT 7;") == "7")
db_error("password with a line break refused", call("db_change_password", id=root, engine="mariadb", name="shopper",
                                                    scope="localhost", password="a\nb"),
         "The password cannot contain control characters or line breaks.")
check("...and nothing changed", maria_as("shopper", " " + pw, "SELECT 8;") == "8")
ok("grant readOnly on shop_1", call("db_grant", id=root, engine="mariadb", user="shopper", scope="localhost",
                                    database="shop_1", access="readOnly"))
check("read-only can SELECT", maria_as("shopper", " " + pw, "SELECT id FROM `shop_1`.t;") == "1")
check("read-only cannot INSERT", "denied" in maria_as("shopper", " " + pw, "INSERT INTO `shop_1`.t VALUES (3);"))
check("shop_1 gives nothing on shopX1", "denied" in maria_as("shopper", " " + pw, "SELECT id FROM `shopX1`.t;"))
ok("grant all on shop_1", call("db_grant", id=root, engine="mariadb", user="shopper", scope="localhost",
                               database="shop_1", access="all"))
check("all can INSERT", maria_as("shopper", " " + pw, "INSERT INTO `shop_1`.t VALUES (4); SELECT COUNT(*) FROM `shop_1`.t;") == "2")
listing = ok("db_load after grants", call("db_load", id=root, engine="mariadb"))
shopper = next((u for u in listing["users"] if u["name"] == "shopper"), None) if listing else None
grant = next((g for g in (shopper or {}).get("grants", []) if g["revoke"]), None)
check("shopper's grant has a revoke target", grant and grant["revoke"] == {"kind": "mysql", "quotedDatabase": "`shop\\_1`"}, shopper)
if grant:
    ok("revoke shop_1", call("db_revoke", id=root, engine="mariadb", user="shopper", scope="localhost", target=grant["revoke"]))
    check("revoked: no SELECT", "denied" in maria_as("shopper", " " + pw, "SELECT id FROM `shop_1`.t;"))
db_error("bare revoke target refused", call("db_revoke", id=root, engine="mariadb", user="shopper", scope="localhost",
                                            target={"kind": "mysql", "quotedDatabase": "shop_1"}), "That grant can't be revoked here.")
# A grant made by the server's own client is kept as written, `shop_1` (a wildcard): its listed
# target names it so, and the revoke takes exactly that grant away.
maria("GRANT SELECT ON shop_1.* TO 'shopper'@'localhost';")
listing = ok("db_load with a grant made elsewhere", call("db_load", id=root, engine="mariadb"))
shopper = next((u for u in listing["users"] if u["name"] == "shopper"), None) if listing else None
targets = [g["revoke"] for g in (shopper or {}).get("grants", []) if g["revoke"]]
check("the grant's target as the server keeps it", targets == [{"kind": "mysql", "quotedDatabase": "`shop_1`"}], shopper)
if targets:
    ok("revoke the grant made elsewhere", call("db_revoke", id=root, engine="mariadb", user="shopper", scope="localhost", target=targets[0]))
left = maria("SHOW GRANTS FOR 'shopper'@'localhost';")
check("no grant on shop_1 left", "`shop_1`" not in left and "`shop\\\\_1`" not in left, left)
check("revoked: no SELECT again", "denied" in maria_as("shopper", " " + pw, "SELECT id FROM `shop_1`.t;"))
ok("change password of a\\b", call("db_change_password", id=root, engine="mariadb", name="a\\b", scope="localhost", password="newpw"))
check("a\\b has the new password", maria_as("a\\b", "newpw", "SELECT 1;") == "1")
check("a\\\\b keeps its own", maria_as("a\\\\b", "x", "SELECT 1;") == "1")
ok("grant on a\\\\b to a\\\\b", call("db_grant", id=root, engine="mariadb", user="a\\\\b", scope="localhost",
                                    database="a\\\\b", access="owner"))
check("a\\\\b reaches its database", maria_as("a\\\\b", "x", "CREATE TABLE `a\\\\b`.t (i INT); SELECT 1;").endswith("1"))
ok("drop user a\\b", call("db_drop_user", id=root, engine="mariadb", name="a\\b", scope="localhost", databases=[]))
users = maria("SELECT User FROM mysql.user;").split("\n")
check("a\\b dropped, a\\\\b stays", "a\\\\b" not in users and "a\\\\\\\\b" in users, users)
db_error("creating an existing database", call("db_create_database", id=root, engine="mariadb", db={"name": "shop_1"}),
         contains="database exists")
ok("create database with charset", call("db_create_database", id=root, engine="mariadb",
                                        db={"name": "cs db", "charset": "latin1", "collation": "latin1_bin"}))
check("charset applied", maria("SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='cs db';").strip() == "latin1_bin")
db_error("empty host refused", call("db_create_user", id=root, engine="mariadb", name="u", scope="", password="p"),
         "Enter a host (localhost, % for anywhere, or an address).")

# ---- PostgreSQL ------------------------------------------------------------------------------
psql("CREATE ROLE \"Mixed\"\"Case\" LOGIN PASSWORD 'x'; CREATE DATABASE inventory;")
listing = ok("db_load postgres", call("db_load", id=root, engine="postgres"))
roles = {u["name"]: u for u in listing["users"]} if listing else {}
check("role with capitals and a quote listed", "Mixed\"Case" in roles and not roles["Mixed\"Case"]["isSystem"], list(roles))
check("postgres role is system, owns without revoke", roles.get("postgres", {}).get("isSystem") is True
      and all(g["revoke"] is None for g in roles["postgres"]["grants"] if g["text"].startswith("Owner of")), roles.get("postgres"))
check("pg_monitor is system", roles.get("pg_monitor", {}).get("isSystem") is True)
ok("create role Reader", call("db_create_user", id=root, engine="postgres", name="Reader", scope="", password=pw))
psql("CREATE TABLE items (id int); INSERT INTO items VALUES (1);", "inventory")
ok("grant readOnly on inventory", call("db_grant", id=root, engine="postgres", user="Reader", scope="", database="inventory", access="readOnly"))
check("Reader can SELECT", pg_as("Reader", pw, "SELECT id FROM items;", "inventory") == "1")
check("Reader cannot INSERT", "permission denied" in pg_as("Reader", pw, "INSERT INTO items VALUES (2);", "inventory"))
psql("CREATE TABLE later (id int); INSERT INTO later VALUES (5);", "inventory")
check("default privileges reach a later table", pg_as("Reader", pw, "SELECT id FROM later;", "inventory") == "5")
ok("grant all", call("db_grant", id=root, engine="postgres", user="Reader", scope="", database="inventory", access="all"))
check("all can INSERT", pg_as("Reader", pw, "INSERT INTO items VALUES (3); SELECT count(*) FROM items;", "inventory") == "2")
db_error("grant on a missing database", call("db_grant", id=root, engine="postgres", user="Reader", scope="",
                                              database="nowhere", access="all"), contains="does not exist")
listing = ok("db_load with grants", call("db_load", id=root, engine="postgres"))
reader = next((u for u in listing["users"] if u["name"] == "Reader"), {}) if listing else {}
target = next((g["revoke"] for g in reader.get("grants", []) if g["revoke"] and g["revoke"]["database"] == "inventory"), None)
check("Reader's grant on inventory", target == {"kind": "postgres", "database": "inventory", "isOwner": False}, reader)
if target:
    ok("revoke inventory", call("db_revoke", id=root, engine="postgres", user="Reader", scope="", target=target))
    check("revoked: no SELECT", "permission denied" in pg_as("Reader", pw, "SELECT id FROM items;", "inventory"))
ok("grant owner", call("db_grant", id=root, engine="postgres", user="Reader", scope="", database="inventory", access="owner"))
check("Reader owns inventory", psql("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname='inventory';").strip() == "Reader")
ok("drop role Reader", call("db_drop_user", id=root, engine="postgres", name="Reader", scope="",
                             databases=["inventory", "postgres", "template0", "template1"]))
check("role gone, database stays", psql("SELECT count(*) FROM pg_roles WHERE rolname='Reader';").strip() == "0"
      and psql("SELECT count(*) FROM pg_database WHERE datname='inventory';").strip() == "1")
ok("change password of Mixed\"Case", call("db_change_password", id=root, engine="postgres", name="Mixed\"Case", scope="", password=pw))
check("Mixed\"Case logs in", pg_as("Mixed\"Case", pw, "SELECT 1;", "postgres") == "1")
db_error("pg_ names refused", call("db_create_user", id=root, engine="postgres", name="PG_x", scope="", password="p"),
         "Role names starting with pg_ are reserved by PostgreSQL.")
# A client holds the database open while it is dropped with force.
holder = subprocess.Popen(
    testhost_ssh(env) + ["cd / && runuser -u postgres -- psql -X -q -d inventory -c 'SELECT pg_sleep(120);'"],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(100):
    if psql("SELECT count(*) FROM pg_stat_activity WHERE datname='inventory';").strip() != "0":
        break
    time.sleep(0.1)
db_error("plain drop while in use", call("db_drop_database", id=root, engine="postgres", name="inventory", force=False),
         contains="being accessed by other users")
ok("drop with force while in use", call("db_drop_database", id=root, engine="postgres", name="inventory", force=True))
holder.kill()

# ---- Database with its user ------------------------------------------------------------------
details = ok("create_with_user mariadb", call("db_create_with_user", id=root, engine="mariadb", database="app_db",
                                                user="app", scope="localhost", password="p@ss:w/rd"))
if details:
    check("details keys", list(details) == ["engine", "host", "port", "database", "user", "password", "localOnly", "note", "uri"], details)
    check("local only, encoded uri", details["host"] == "127.0.0.1" and details["localOnly"] is True
          and details["uri"] == "mysql://app:p%40ss%3Aw%2Frd@127.0.0.1:3306/app_db", details)
    check("uri logs in with mariadb", on_host("mariadb --batch --skip-column-names -e 'SELECT DATABASE()' " + "'" + details["uri"] + "'").strip()
          == "app_db" or maria_as("app", "p@ss:w/rd", "USE app_db; SELECT 1;") == "1")
failing = db_error("existing user: database named as created", call("db_create_with_user", id=root, engine="mariadb",
                   database="app_db2", user="app", scope="localhost", password="x"), contains="Could not create the user: ")
check("...with the sentence", failing and failing["message"].endswith(" The database app_db2 was created."), failing)
details = ok("create_with_user postgres", call("db_create_with_user", id=root, engine="postgres", database="App Data",
                                                user="appuser", scope="", password="s3cret"))
if details:
    check("postgres uri", details["uri"] == "postgresql://appuser:s3cret@127.0.0.1:5432/App%20Data", details)
    check("uri logs in with psql", on_host("psql -X -q -A -t '" + details["uri"] + "' -c 'SELECT current_user'").strip() == "appuser")
failing = db_error("existing database: user named as created", call("db_create_with_user", id=root, engine="postgres",
                   database="App Data", user="appuser2", scope="", password="x"),
                   contains="The user appuser2 was created, but the database could not be: ")

def task_of(reply, what):
    """Follows the task a command started to its end: exit code and output."""
    if not check(f"{what} starts a task", "ok" in reply, reply):
        return -1, ""
    task = reply["ok"]
    return q.task_end(task, 600)["exitCode"], "\n".join(q.task_lines(task))


# ---- Sign-in, and passwords kept out of sight ------------------------------------------------
secret = call("db_generate_password")["ok"]
maria(f"CREATE USER 'dba'@'localhost' IDENTIFIED BY '{secret}'; GRANT ALL PRIVILEGES ON *.* TO 'dba'@'localhost' WITH GRANT OPTION;")
on_host("journalctl --rotate >/dev/null 2>&1; journalctl --vacuum-time=1s >/dev/null 2>&1; true")
snapshots = []
stop = threading.Event()


def snapshot_cmdlines():
    while not stop.is_set():
        snapshots.append(on_host("for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' < $f; echo; done 2>/dev/null"))


# Without a sign-in a login with sudo reaches MariaDB as root over the socket.
listing = ok("db_load through sudo", call("db_load", id=sudoer, engine="mariadb"))
check("root's socket account listed through sudo", listing and any(u["name"] == "root" and u["scope"] == "localhost"
                                                                  for u in listing["users"]), listing and listing["users"])
watcher = threading.Thread(target=snapshot_cmdlines)
watcher.start()
ok("sign in to mariadb", call("db_sign_in", id=sudoer, engine="mariadb", user="dba", password=secret))
for _ in range(3):
    ok("db_load signed in", call("db_load", id=sudoer, engine="mariadb"))
ok("create user signed in", call("db_create_user", id=sudoer, engine="mysql", name="viaSign", scope="%", password=secret))
# Without a sign-in the statement goes through sudo, which logs its command line.
ok("create role through sudo", call("db_create_user", id=sudoer, engine="postgres", name="viaSudo", scope="", password=secret))
check("the role has that password", pg_as("viaSudo", secret, "SELECT 1;", "postgres") == "1")
maria("CREATE DATABASE dumpdb; CREATE TABLE dumpdb.t (id INT PRIMARY KEY, note VARCHAR(40)); "
      "INSERT INTO dumpdb.t VALUES (1, 'one'), (2, 'two');")
code, log = task_of(call("db_backup", id=sudoer, engine="mariadb", database="dumpdb"), "signed-in MariaDB dump")
check("the signed-in dump completes", code == 0 and log.rstrip().endswith("Backup complete."), log[-800:])
stop.set()
watcher.join()
detected = ok("db_detect shows the sign-in", call("db_detect", id=sudoer))
check("signedIn mysql", detected and detected["signedIn"] == {"mysql": "dba"}, detected and detected["signedIn"])
journal = on_host("journalctl --no-pager -o cat 2>/dev/null")
check("no trace in /proc cmdlines", len(snapshots) > 0 and not any(secret in s for s in snapshots), len(snapshots))
check("sudo logged the command lines", "COMMAND=" in journal)
check("no trace in the journal", secret not in journal)
data_dir = os.path.join(os.environ["WORK"], "data")
traces = subprocess.run(["grep", "-rl", secret, data_dir, os.path.join(os.environ["WORK"], "home")],
                        capture_output=True, text=True).stdout
check("no trace in the data folder", traces == "", traces)

# ---- Configuration files -----------------------------------------------------------------------
detected = ok("detection for the config files", call("db_detect", id=root))
engines_now = detected["detection"]["engines"] if detected else {}
for engine in ("mariadb", "postgres", "redis"):
    for path in engines_now.get(engine, {}).get("configFiles", []):
        before = on_host(f"stat -c '%a %U %G' '{path}'; sha256sum '{path}'")
        text = ok(f"read {path}", call("db_config_read", id=root, engine=engine, path=path))
        if text is None:
            continue
        backup = ok(f"save {path}", call("db_config_save", id=root, engine=engine, path=path, text=text + "\n# quarn test\n"))
        check(f"{path}: the backup sits beside it", isinstance(backup, str) and backup.startswith(path + ".quarn-bak-"), backup)
        after = on_host(f"stat -c '%a %U %G' '{path}'; tail -n 1 '{path}'; ls -A \"$(dirname '{path}')\" | grep -c '^.quarn-save-' || true")
        check(f"{path}: owner and mode kept, the text written, no temporary file",
              after == before.splitlines()[0] + "\n# quarn test\n0\n", after)
        ok(f"restore {path}", call("db_config_restore", id=root, engine=engine, backup=backup, path=path), None)
        check(f"{path}: the backup brought back", on_host(f"stat -c '%a %U %G' '{path}'; sha256sum '{path}'") == before)
check("an undetected path is refused", call("db_config_read", id=root, engine="mariadb", path="/etc/passwd").get("error")
      == "That file is not one of this engine's config files.")
check("a file of another engine is refused", call("db_config_read", id=root, engine="redis",
      path="/etc/mysql/mariadb.conf.d/50-server.cnf").get("error") == "That file is not one of this engine's config files.")
check("a backup of another file is refused", call("db_config_restore", id=root, engine="mariadb",
      backup="/etc/my.cnf.quarn-bak-20260101-000000-1", path="/etc/mysql/mariadb.conf.d/50-server.cnf").get("error")
      == "No backup to restore.")
check("saving needs sudo", call("db_config_save", id=nosudo, engine="redis", path="/etc/redis/redis.conf", text="x").get("error")
      == "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local superuser login.")
# A broken save: the verified restart fails with the journal's lines, the backup brings MariaDB back.
server_cnf = "/etc/mysql/mariadb.conf.d/50-server.cnf"
text = ok("read the server file", call("db_config_read", id=root, engine="mariadb", path=server_cnf))
backup = ok("save a broken file", call("db_config_save", id=root, engine="mariadb", path=server_cnf,
                                       text=(text or "") + "\n[mysqld]\nbogus_directive = 1\n"))
failed = call("db_restart_verify", id=root, engine="mariadb", timeout=240)
check("the restart fails with the journal", "bogus_directive" in str(failed.get("error", "")), failed)
ok("the backup restored", call("db_config_restore", id=root, engine="mariadb", backup=backup, path=server_cnf), None)
ok("MariaDB comes back", call("db_restart_verify", id=root, engine="mariadb", timeout=240), None)

# ---- Dumps and restores ------------------------------------------------------------------------
maria_dir = "/var/backups/quarn/mariadb"
check("no credentials file left by the signed-in dump", on_host("ls -A /tmp | grep -c '^.quarn-db-' || true").strip() == "0")
check("the folder is root's alone", on_host(f"stat -c '%a %U' {maria_dir}; stat -c '%a' {maria_dir}/*") .split()[:3]
      == ["700", "root", "600"], on_host(f"ls -la {maria_dir}"))
code, log = task_of(call("db_backup", id=root, engine="mariadb", database="dumpdb"), "local superuser's MariaDB dump")
check("the superuser's dump completes", code == 0 and "Backup complete." in log, log[-800:])
on_host(f"touch {maria_dir}/dumpdb-20990101-000000.sql.gz.part")
listed = ok("db_backups", call("db_backups", id=root, engine="mariadb"))
check("two dumps of dumpdb, newest first, no .part file", listed and len(listed) == 2
      and all(f["database"] == "dumpdb" and f["name"].endswith(".sql.gz") and f["size"] > 0 for f in listed)
      and listed[0]["modified"] >= listed[1]["modified"], listed)
check("db_backups needs sudo", call("db_backups", id=nosudo, engine="mariadb").get("error")
      == "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local "
         "superuser login. Backups are stored in a root-only folder.")
newest = listed[0]["name"] if listed else "missing"
maria("DELETE FROM dumpdb.t WHERE id = 2;")
code, log = task_of(call("db_restore", id=root, engine="mariadb", file=newest, database="dumpdb"), "MariaDB restore")
check("the restore completes", code == 0 and log.rstrip().endswith("Restore complete."), log[-800:])
check("the row is back", maria("SELECT note FROM dumpdb.t ORDER BY id;").split() == ["one", "two"])
on_host(f"printf 'not gzip' > '{maria_dir}/bad-20261218-000000.sql.gz'")
maria("DELETE FROM dumpdb.t WHERE id = 2;")
code, log = task_of(call("db_restore", id=root, engine="mariadb", file="bad-20261218-000000.sql.gz", database="dumpdb"),
                    "restore of a damaged file")
check("a damaged file is refused", code == 1 and log.rstrip().endswith(
    "The backup file is damaged (gzip check failed); nothing was restored."), log[-800:])
check("and nothing changed", maria("SELECT note FROM dumpdb.t ORDER BY id;").split() == ["one"])
for bad in ("../x", "-rf"):
    check(f"restore refuses {bad}", call("db_restore", id=root, engine="mariadb", file=bad, database="dumpdb").get("error")
          == "That is not a backup file.")
    check(f"delete refuses {bad}", call("db_delete_backup", id=root, engine="mariadb", file=bad).get("error")
          == "That is not a backup file.")
ok("delete a dump", call("db_delete_backup", id=root, engine="mariadb", file="bad-20261218-000000.sql.gz"), None)
ok("delete a dump that is not there", call("db_delete_backup", id=root, engine="mariadb", file="gone.sql.gz"), None)
check("the bad file is gone", on_host(f"test -e '{maria_dir}/bad-20261218-000000.sql.gz' || echo gone") == "gone\n")
code, log = task_of(call("db_backup", id=root, engine="redis", database="0"), "Redis dump")
check("Redis has no dump", code == 1 and log.rstrip().endswith("Backup failed; no file was kept."), log)

# PostgreSQL, as the postgres system user and signed in.
psql("CREATE DATABASE pgdump;")
psql("CREATE TABLE t (id INT PRIMARY KEY, note TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');", "pgdump")
code, log = task_of(call("db_backup", id=root, engine="postgres", database="pgdump"), "PostgreSQL dump")
check("the PostgreSQL dump completes", code == 0 and "Backup complete." in log, log[-800:])
psql("CREATE ROLE dumpadmin LOGIN SUPERUSER PASSWORD 'dump-pw-7';")
ok("sign in to postgres for dumps", call("db_sign_in", id=root, engine="postgres", user="dumpadmin", password="dump-pw-7"))
code, log = task_of(call("db_backup", id=root, engine="postgres", database="pgdump"), "signed-in PostgreSQL dump")
check("the signed-in PostgreSQL dump completes", code == 0 and "Backup complete." in log, log[-800:])
pg_dumps = ok("PostgreSQL dumps", call("db_backups", id=root, engine="postgres"))
psql("DELETE FROM t WHERE id = 2;", "pgdump")
code, log = task_of(call("db_restore", id=root, engine="postgres", file=pg_dumps[0]["name"] if pg_dumps else "x",
                         database="pgdump"), "signed-in PostgreSQL restore")
check("the PostgreSQL restore completes", code == 0 and "Restore complete." in log, log[-800:])
check("the PostgreSQL row is back", psql("SELECT note FROM t ORDER BY id;", "pgdump").split() == ["one", "two"])
call("db_sign_out", id=root, engine="postgres")
psql("DELETE FROM t WHERE id = 2;", "pgdump")
code, log = task_of(call("db_restore", id=root, engine="postgres", file=pg_dumps[-1]["name"] if pg_dumps else "x",
                         database="pgdump"), "PostgreSQL restore as postgres")
check("the unsigned PostgreSQL restore brings the row back", code == 0
      and psql("SELECT note FROM t ORDER BY id;", "pgdump").split() == ["one", "two"], log[-800:])

# A signed-in dump of a database that takes seconds, cancelled while it writes: neither the
# credentials file nor the partial dump is left.
maria("CREATE DATABASE slowdump; CREATE TABLE slowdump.big (id INT PRIMARY KEY, pad CHAR(200)); "
      "INSERT INTO slowdump.big VALUES (1, REPEAT('x', 200));" +
      "SET @m = (SELECT MAX(id) FROM slowdump.big); INSERT INTO slowdump.big SELECT id + @m, pad FROM slowdump.big;" * 20)
check("the slow table is large", maria("SELECT COUNT(*) FROM slowdump.big;").strip() == "1048576")
reply = call("db_backup", id=sudoer, engine="mariadb", database="slowdump")
if check("the slow dump starts", "ok" in reply, reply):
    deadline = time.time() + 120
    while time.time() < deadline and on_host(f"ls {maria_dir}/slowdump-*.part 2>/dev/null").strip() == "":
        time.sleep(0.2)
    check("the partial file appears", on_host(f"ls {maria_dir}/slowdump-*.part 2>/dev/null").strip() != "")
    check("the credentials file is there while it runs", on_host("ls -A /tmp | grep -c '^.quarn-db-' || true").strip() == "1")
    # On a busy machine the task still ends within 10 s of the cancel, and only once the dump's
    # clean-up has run.
    with cpu_load():
        call("task_cancel", id=reply["ok"])
        try:
            end = q.task_end(reply["ok"], 10)
        except TimeoutError as e:
            end = str(e)
        left = on_host(f"ls -A /tmp | grep '^.quarn-db-'; ls {maria_dir} | grep 'slowdump'").strip()
    check("the task ends cancelled within 10 s, its stop confirmed", isinstance(end, dict)
          and (end["status"], end["exitCode"]) == ("cancelled", -2)
          and not any("ended on the server" in line for line in end["lines"]), end)
    check("no credentials file and no partial dump once it has ended", left == "", left)
maria("DROP DATABASE slowdump;")

# Root gets a password: socket login off, so the local superuser cannot come in any more.
call("db_sign_out", id=root, engine="mariadb")
maria("ALTER USER root@localhost IDENTIFIED VIA mysql_native_password USING PASSWORD('rootpw');")
needs = db_error("needsAuth after root got a password", call("db_load", id=root, engine="mariadb"),
                 needs_auth=True, contains="ERROR 1045")
db_error("nosudo gets the first needsAuth case", call("db_load", id=nosudo, engine="mariadb"),
         "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local "
         "superuser login. Sign in with a database administrator account instead.", needs_auth=True)
ok("sign in as root with its password", call("db_sign_in", id=root, engine="mariadb", user="root", password="rootpw"))
ok("serves mariadb", call("db_load", id=root, engine="mariadb"))
ok("serves mysql alike", call("db_load", id=root, engine="mysql"))
db_error("wrong password", call("db_sign_in", id=root, engine="mysql", user="root", password="wrong"),
         contains="ERROR 1045", needs_auth=False)
ok("earlier sign-in kept", call("db_load", id=root, engine="mariadb"))
call("db_sign_out", id=root, engine="mysql")
db_error("signed out", call("db_load", id=root, engine="mariadb"), needs_auth=True, contains="ERROR 1045")
ok("nosudo with a sign-in", call("db_sign_in", id=nosudo, engine="mariadb", user="root", password="rootpw"))
ok("nosudo loads signed in", call("db_load", id=nosudo, engine="mariadb"))

psql("CREATE ROLE pgadmin LOGIN SUPERUSER PASSWORD 'pgpw';")
db_error("postgres wrong sign-in", call("db_sign_in", id=nosudo, engine="postgres", user="pgadmin", password="no"),
         contains="password authentication failed")
ok("postgres sign-in over 127.0.0.1", call("db_sign_in", id=nosudo, engine="postgres", user="pgadmin", password="pgpw"))
listing = ok("postgres listing signed in", call("db_load", id=nosudo, engine="postgres"))
check("pgadmin listed", listing and any(u["name"] == "pgadmin" for u in listing["users"]))

# ---- Redis -------------------------------------------------------------------------------------
check("Redis needs sudo", call("db_redis", id=nosudo).get("error")
      == "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local "
         "superuser login. Redis's config file (which holds the port and password) is only readable by root.")
on_host("redis-cli flushall >/dev/null; redis-cli set a 1 >/dev/null; redis-cli -n 3 set b 2 >/dev/null; redis-cli -n 3 expire b 600 >/dev/null")
info = ok("db_redis", call("db_redis", id=root))
check("figures from INFO", info and info["version"].startswith("7.") and info["role"] == "master"
      and info["keyspace"] == [{"db": 0, "keys": 1, "expires": 0}, {"db": 3, "keys": 1, "expires": 1}]
      and info["totalKeys"] == 2 and (info["dir"], info["dbFilename"]) == ("/var/lib/redis", "dump.rdb")
      and info["usedMemory"] > 0, info)
saved = ok("db_redis_save", call("db_redis_save", id=root, timeout=180))
# FLUSHALL above saved too, maybe within the same second: the keys set since show the new save.
check("the save is newer", saved and saved["lastSave"] is not None and (info["lastSave"] is None or saved["lastSave"] >= info["lastSave"])
      and "rdb_changes_since_last_save:0" in on_host("redis-cli info persistence").replace("\r", "").splitlines(),
      (info and info["lastSave"], saved and saved["lastSave"]))
ok("flush db3", call("db_redis_flush", id=root, db=3), None)
check("db3 emptied", [k["db"] for k in ok("after the flush", call("db_redis", id=root))["keyspace"]] == [0])
ok("flush all", call("db_redis_flush", id=root, db=None), None)
check("all emptied", ok("after flushall", call("db_redis", id=root))["totalKeys"] == 0)

redis_conf = "/etc/redis/redis.conf"
redis_pw = call("db_generate_password")["ok"]
on_host("journalctl --rotate >/dev/null 2>&1; journalctl --vacuum-time=1s >/dev/null 2>&1; true")
snapshots = []
stop = threading.Event()
watcher = threading.Thread(target=snapshot_cmdlines)
watcher.start()
ok("set a password, a limit and a policy", call("db_redis_apply", id=root, password={"kind": "set", "value": redis_pw},
                                                maxMemory=" 256MB", policy="allkeys-lru", timeout=300), None)
stop.set()
watcher.join()
check("clients now need AUTH", "NOAUTH" in on_host("redis-cli ping"))
check("the directives in the file", on_host(f"grep -E '^(requirepass|maxmemory)' {redis_conf}").splitlines()
      == [f"requirepass {redis_pw}", "maxmemory 256mb", "maxmemory-policy allkeys-lru"])
info = ok("db_redis reads through the prelude", call("db_redis", id=root))
check("the new limit and policy", info and info["maxMemory"] == 256 * 1024 * 1024 and info["policy"] == "allkeys-lru", info)
check("no trace of the Redis password in /proc", not any(redis_pw in s for s in snapshots), len(snapshots))
check("no trace of the Redis password in the journal", redis_pw not in on_host("journalctl --no-pager -o cat 2>/dev/null"))
before = on_host(f"sha256sum {redis_conf}")
refused = call("db_redis_apply", id=root, password={"kind": "keep"}, maxMemory="9" * 300, policy=None, timeout=400)
check("a limit Redis refuses is rolled back", str(refused.get("error", "")).startswith(
    "Redis did not come back with the new settings, so the previous config was restored and Redis is running again."), refused)
check("the file as before", on_host(f"sha256sum {redis_conf}") == before)
check("a bad size is refused", call("db_redis_apply", id=root, password={"kind": "keep"}, maxMemory="1.5gb", policy=None).get("error")
      == "Enter a size such as 256mb, 1gb, or 0 for no limit.")
check("a short password is refused", call("db_redis_apply", id=root, password={"kind": "set", "value": "a b"}, maxMemory=None,
                                         policy=None).get("error") == "Use at least 8 characters; Redis passwords can be guessed very quickly.")
ok("clear the password", call("db_redis_apply", id=root, password={"kind": "clear"}, maxMemory="0", policy=None, timeout=300), None)
check("no AUTH needed again", on_host("redis-cli ping").strip() == "PONG")

q.close()
check.finish()
PY
