#!/usr/bin/env bash
# The database servers' service control through quarn-ipc on the isolated test host: stop, start,
# restart, enable and disable of MariaDB, the PostgreSQL cluster and Redis, MariaDB's journal and
# Redis's log file followed and stopped, a broken and then a repaired MariaDB configuration; and
# MongoDB, which Debian 12 lacks, through stand-ins of mongod and mongosh that check the
# detection's MongoDB section and the runner's command line; engine
# packages: an update found and installed, removals with and without data, a leftover MariaDB data
# directory moved aside, and MongoDB's repository verdicts from stand-ins.
set -euo pipefail
"${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
from db_host_checks import *
from ipc_driver import QuarnIpc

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

# The Logs section's streams: MariaDB's journal and Redis's log file, each followed while its
# engine restarts and then stopped.
detected = ok("detection for the log sources", call("db_detect", id=root))
redis_log = detected["detection"]["engines"]["redis"]["logFile"] if detected else ""
check("Redis names its log file", redis_log == "/var/log/redis/redis-server.log", redis_log)
for channel, source, engine, words in ((11, {"unit": "mariadb"}, "mariadb", "MariaDB"),
                                       (12, {"path": redis_log}, "redis", "Ready to accept connections")):
    started = call("web_logs", id=root, lines=0, follow=True, onEvent={"$channel": channel}, **source)
    stream = started.get("ok")
    if not check(f"{engine}'s log stream starts", isinstance(stream, str), started):
        continue
    ok(f"{engine} restarted while followed", service(engine, "restart"))
    try:
        q.wait(lambda m: m.get("channel") == channel
               and any(words in line for line in m["message"].get("data") or []), 60)
        check(f"{engine}'s restart arrives in its log", True)
    except TimeoutError:
        check(f"{engine}'s restart arrives in its log", False, q.channel(channel))
    ok(f"{engine}'s stream stopped", call("stream_stop", id=stream), None)
    end = q.wait(lambda m: m.get("channel") == channel and m["message"]["event"] == "exit", 60)
    check(f"{engine}'s stream ends with -2", end["message"]["data"] == -2, end)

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

# ---- Packages --------------------------------------------------------------------------------
def task_of(reply, what):
    if not check(f"{what} starts a task", "ok" in reply, reply):
        return -1, ""
    task = reply["ok"]
    return q.task_end(task, 900)["exitCode"], "\n".join(q.task_lines(task))


def package_task(engine, action, delete_data=False):
    return task_of(call("db_package_task", id=root, engine=engine, action=action, deleteData=delete_data),
                   f"{action} {engine}")


def unit_state(name):
    return on_host(f"systemctl is-active {name}; systemctl is-enabled {name}").split()


# An update: Redis taken back to the older build that the archive still offers.
versions = on_host("apt-get update -qq >/dev/null 2>&1; apt-cache madison redis-server | awk '{print $3}' | sort -u -V").split()
check("the archive offers two Redis builds", len(versions) >= 2, versions)
if len(versions) >= 2:
    old, new = versions[0], versions[-1]
    on_host(f"DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --allow-downgrades redis-server={old} redis-tools={old} "
            ">/dev/null 2>&1")
    ok("one update found", call("db_check_updates", id=root, timeout=300), "1 update available.")
    detected = ok("the detection holds the candidate", call("db_detect", id=root))
    upstream = detected["detection"]["engines"]["redis"]["updateVersion"] if detected else None
    code, log = package_task("redis", "update")
    titles = [t["title"] for t in call("tasks_list")["ok"] if t["kind"] == "Update"]
    check("the update task is named after the version", titles == [f"Update Redis to {upstream}"], titles)
    check("the update ends 0 and names the packages", code == 0 and "Updating: redis-server redis-tools" in log
          and "Service redis-server: active" in log, log[-1500:])
    check("the newer build runs", on_host("dpkg-query -W -f='${Version}' redis-server") == new
          and on_host("redis-cli ping").strip() == "PONG")
    ok("no update left", call("db_check_updates", id=root, timeout=300), "All installed database servers are up to date.")
check("the update check needs sudo", call("db_check_updates", id=nosudo).get("error")
      == "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local superuser login.")

# Redis removed with its data kept, then installed again: running and enabled.
code, log = package_task("redis", "uninstall")
check("Redis removed, its data kept", code == 0 and log.rstrip().endswith("Data directory kept: /var/lib/redis\nRedis was removed."),
      log[-1000:])
check("/var/lib/redis stays", on_host("test -d /var/lib/redis && echo kept") == "kept\n")
code, log = package_task("redis", "install")
check("Redis installed again", code == 0 and "Service redis-server: active" in log, log[-1500:])
check("Redis active and enabled", unit_state("redis-server") == ["active", "enabled"], unit_state("redis-server"))
code, log = package_task("mongo", "uninstall")
check("no MongoDB packages", code == 1 and log.strip() == "No installed MongoDB packages were found.", log)

# MariaDB removed without its data leaves a leftover that is moved aside; the new server starts
# empty; removed with its data, nothing is left.
maria("CREATE DATABASE leftover_marker;")
code, log = package_task("mariadb", "uninstall")
check("MariaDB removed, data kept", code == 0 and "Data directory kept: /var/lib/mysql" in log, log[-1000:])
detected = ok("detection after the removal", call("db_detect", id=root))
check("the leftover is reported as MariaDB's", detected and (detected["detection"]["mysqlLeftover"],
      detected["detection"]["mysqlLeftoverKind"]) == ("/var/lib/mysql", "mariadb"), detected and detected["detection"])
moved = ok("set aside", call("db_set_aside", id=root))
check("moved to a dated name", isinstance(moved, str) and moved.startswith("/var/lib/mysql.quarn-old-")
      and len(moved) == len("/var/lib/mysql.quarn-old-20260101-120000")
      and on_host(f"test -d '{moved}/leftover_marker' && test ! -e /var/lib/mysql && echo moved") == "moved\n", moved)
detected = ok("detection after the move", call("db_detect", id=root))
check("no leftover any more", detected and detected["detection"]["mysqlLeftover"] == "", detected and detected["detection"])
check("a second move is refused", call("db_set_aside", id=root).get("error") == "There is no leftover data directory to move.")
code, log = package_task("mariadb", "install")
check("MariaDB installed again", code == 0 and "Service mariadb: active" in log, log[-1500:])
check("it starts empty", "leftover_marker" not in maria("SHOW DATABASES;"), maria("SHOW DATABASES;"))
# The page detects again after every task; the removal takes the data directory from that detection.
ok("detection after the install", call("db_detect", id=root))
code, log = package_task("mariadb", "uninstall", True)
check("MariaDB purged with its data", code == 0 and "Deleted data directory /var/lib/mysql" in log
      and on_host("test -e /var/lib/mysql || echo gone") == "gone\n"
      and on_host("dpkg-query -W -f='${db:Status-Abbrev}\\n' mariadb-server 2>/dev/null | grep -c '^i' || true").strip() == "0",
      log[-1500:])
detected = ok("detection after the purge", call("db_detect", id=root))
check("no leftover after the purge", detected and detected["detection"]["mysqlLeftover"] == "")
code, log = package_task("postgres", "uninstall", True)
check("PostgreSQL purged and its cluster dropped", code == 0 and "Deleted data directory /var/lib/postgresql/15/main" in log
      and on_host("pg_lsclusters -h 2>/dev/null; test -e /var/lib/postgresql/15/main || echo gone").strip() == "gone", log[-1500:])
check("an unknown action", "error" in call("db_package_task", id=root, engine="redis", action="purge", deleteData=False))

# MongoDB's repository: a stand-in that answers 404 for the release, and an address nobody serves.
on_host("mkdir -p /srv/mongo-stand-in && systemd-run --unit quarn-mongo-stand-in python3 -m http.server 8766 --bind 127.0.0.1 "
        "--directory /srv/mongo-stand-in >/dev/null 2>&1; for i in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8766/ && break; sleep 0.2; done")
sources_before = on_host("ls /etc/apt/sources.list.d")
for url, want in (("http://127.0.0.1:8766", "MongoDB 8.0 has no official packages for Debian GNU/Linux 12 (bookworm)"),
                  ("http://127.0.0.1:9", "Could not reach 127.0.0.1 to check for packages (HTTP 000).")):
    other = QuarnIpc(os.path.join(os.environ["WORK"], "data-" + url.rsplit(":", 1)[1]),
                     env={"QUARN_MONGODB_REPO_URL": url, "QUARN_MONGODB_PLATFORMS_URL": "http://127.0.0.1:8766/platforms"})
    sid = other.call("server_save", server={
        "id": "", "name": "root", "host": env["QUARN_TESTHOST_SSH_HOST"], "port": int(env["QUARN_TESTHOST_SSH_PORT"]),
        "username": env["QUARN_TESTHOST_ROOT_USER"], "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]},
        secrets={})["ok"]["id"]
    task = other.call("db_package_task", id=sid, engine="mongo", action="install", deleteData=False, timeout=120)
    if check(f"MongoDB install from {url} starts", "ok" in task, task):
        end = other.task_end(task["ok"], 600)
        log = "\n".join(other.task_lines(task["ok"]))
        check(f"MongoDB's verdict from {url}", end["exitCode"] == 1 and want in log, log[-1500:])
    other.close()
check("no apt source written", on_host("ls /etc/apt/sources.list.d") == sources_before)
on_host("systemctl stop quarn-mongo-stand-in")

q.close()
check.finish()
PY
