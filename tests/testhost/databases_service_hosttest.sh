#!/usr/bin/env bash
# The database servers' service control through quarn-ipc on the isolated test host: stop, start,
# restart, enable and disable of MariaDB, the PostgreSQL cluster and Redis, a broken and then a
# repaired MariaDB configuration; and MongoDB, which Debian 12 lacks, through stand-ins of mongod
# and mongosh that check the detection's MongoDB section and the runner's command line.
set -euo pipefail
"${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
from db_host_checks import *

# ---- MongoDB through stand-ins (Debian 12 has no MongoDB): a mongod that prints a version line
# with a configuration file, and a mongosh that records its arguments and input and answers a
# fixture line, check the detection's MongoDB section and the runner's command line.
reply_line = open(os.path.join(source, "tests/fixtures/databases/mongo_listing_reply.txt")).read().strip()
on_host("printf '#!/bin/sh\\necho \"db version v7.0.14\"\\n' > /usr/local/bin/mongod; chmod 755 /usr/local/bin/mongod;"
        " printf 'storage:\\n  dbPath: /var/lib/mongodb\\nsystemLog:\\n  path: /var/log/mongodb/mongod.log\\n"
        "security:\\n  authorization: enabled\\n' > /etc/mongod.conf;"
        " cat > /usr/local/bin/mongosh; chmod 755 /usr/local/bin/mongosh",
        stdin="#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/mongosh-args\ncat > /tmp/mongosh-input\nchmod 600 /tmp/mongosh-args /tmp/mongosh-input\n"
              "echo " + "'" + reply_line + "'\n")
detected = ok("db_detect with the stand-ins", call("db_detect", id=root))
mongo = detected["detection"]["engines"].get("mongo", {}) if detected else {}
check("mongo record", (mongo.get("version"), mongo.get("dataDir"), mongo.get("logFile"), mongo.get("client"),
                       mongo.get("configFiles"), mongo.get("extras", {}).get("auth"), mongo.get("port"))
      == ("7.0.14", "/var/lib/mongodb", "/var/log/mongodb/mongod.log", "mongosh", ["/etc/mongod.conf"], "enabled", 27017), mongo)
ok("db_detect as nosudo sees the stand-ins", call("db_detect", id=nosudo))
listing = ok("db_load mongo through the stand-in", call("db_load", id=nosudo, engine="mongo"))
check("listing from the reply", listing and [d["name"] for d in listing["databases"]] == ["admin", "config", "local", "shop", "staging"]
      and listing["users"][1]["scope"] == "shop", listing)
ok("mongo sign-in", call("db_sign_in", id=nosudo, engine="mongo", user="ad\"min", password="mongo-secret"))
args = on_host("cat /tmp/mongosh-args").split("\n")
check("mongosh command line", args[:3] == ["--quiet", "--norc",
      "mongodb://127.0.0.1:27017/admin?directConnection=true&serverSelectionTimeoutMS=8000"], args)
check("password only on standard input", "mongo-secret" not in " ".join(args)
      and 'auth("ad\\"min", "mongo-secret")' in on_host("cat /tmp/mongosh-input"))
details = ok("create_with_user mongo", call("db_create_with_user", id=nosudo, engine="mongo", database="shop",
                                            user="app2", scope="", password="pw"))
check("mongo details", details and details["note"] == "MongoDB creates the database when the first document is written."
      and details["uri"].endswith("/shop?authSource=admin"), details)
on_host("rm -f /usr/local/bin/mongod /usr/local/bin/mongosh /etc/mongod.conf /tmp/mongosh-args /tmp/mongosh-input")

# ---- Service control -------------------------------------------------------------------------
def service(engine, action):
    return call("db_service", id=root, engine=engine, action=action, timeout=240)


for engine, label, unit, boot in [("mariadb", "MariaDB", "mariadb", "mariadb"),
                                   ("postgres", "PostgreSQL", "postgresql@15-main", "postgresql"),
                                   ("redis", "Redis", "redis-server", "redis-server")]:
    ok(f"{engine} stop", service(engine, "stop"), f"{label} stopped.")
    check(f"{unit} inactive", on_host(f"systemctl is-active {unit}").strip() == "inactive")
    ok(f"{engine} start", service(engine, "start"), f"{label} started.")
    ok(f"{engine} restart", service(engine, "restart"), f"{label} restarted.")
    ok(f"{engine} disable", service(engine, "disable"), f"{label} disabled on boot.")
    check(f"{boot} disabled", on_host(f"systemctl is-enabled {boot}").strip() == "disabled")
    ok(f"{engine} enable", service(engine, "enable"), f"{label} enabled on boot.")
    ok(f"{engine} restart_verify", call("db_restart_verify", id=root, engine=engine, timeout=240), None)

on_host("sed -i 's/^\\[mysqld\\]$/[mysqld]\\nbogus_directive = 1/' /etc/mysql/mariadb.conf.d/50-server.cnf")
ok("stop before the broken start", service("mariadb", "stop"))
failed = service("mariadb", "start")
check("broken start fails with the journal", isinstance(failed.get("error"), str) and failed["error"].startswith("Start failed: ")
      and "bogus_directive" in failed["error"], failed)
failed = call("db_restart_verify", id=root, engine="mariadb", timeout=240)
check("broken restart_verify fails with the journal", isinstance(failed.get("error"), str) and "bogus_directive" in failed["error"], failed)
on_host("sed -i '/^bogus_directive/d' /etc/mysql/mariadb.conf.d/50-server.cnf")
ok("repaired start", service("mariadb", "start"), "MariaDB started.")
ok("repaired restart_verify", call("db_restart_verify", id=root, engine="mariadb", timeout=240), None)
ok("stop for the cache", service("redis", "stop"))
detected = ok("detection after stop", call("db_detect", id=root))
check("cached state follows", detected and detected["detection"]["engines"]["redis"]["active"] == "inactive")
ok("start again", service("redis", "start"))
check("no service unit message", "error" in call("db_service", id=root, engine="mongo", action="start"))
check("nosudo refused", call("db_service", id=nosudo, engine="redis", action="start").get("error")
      == "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local superuser login.")

q.close()
check.finish()
PY
