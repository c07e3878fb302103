#!/usr/bin/env bash
# Work that ends on the server, not only on its channel, through quarn-ipc on the isolated test
# host: an endless PostgreSQL query (one-shot, and in a console session) streams, is cut at 64 MB
# with whole rows, and psql and the backend's query are gone afterwards, the program's memory
# bounded; a session ended while its query runs ends psql and the query; a MariaDB user created
# behind a held LOCK TABLES times out, and the client and its statement are gone (the user never
# appears once the lock goes); reads of a hung Docker daemon and a hung PM2 (`docker ps`, `pm2
# jlist`, directly and through su) leave no client behind at their time limit.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
from db_host_checks import *

endless = "SELECT generate_series(1, 1e12) AS g, repeat('x', 100) AS pad"
cut_text = "The result was cut at 64 MB: only the rows read up to there are shown, and the query was stopped."


def psql_gone(what):
    """Up to 20 s for no psql and no busy client backend but the check's own (psql reads through a
    cursor, so a backend shows its FETCH rather than the query)."""
    probe = ("pgrep -x psql >/dev/null && echo psql; cd / && runuser -u postgres -- psql -X -A -t -c "
             "\"SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND state <> 'idle' "
             "AND pid <> pg_backend_pid()\"")
    return check.poll(f"psql and the backend of {what} are gone", lambda: on_host(probe).strip() == "0", 20)


check("engines active", on_host("systemctl is-active mariadb postgresql").split() == ["active"] * 2)
ok("dbc_save pgadmin", q.call("dbc_save", connection={
    "id": "pgadmin", "serverId": sudoer, "engine": "postgres", "name": "pgadmin", "host": "127.0.0.1", "port": 5432,
    "user": "postgres", "database": "postgres", "filePath": "", "localAdmin": True}, password=None))
ok("a first query", call("dbc_run", id="pgadmin", sql="SELECT 1", database="postgres"))
start = q.peak_mib()
bound = start + 400  # what is held: the 64 MB cut and the rows read from it

# ---- One-shot -------------------------------------------------------------------------------------
reply = ok("dbc_run of an endless query", call("dbc_run", id="pgadmin", sql=endless, database="postgres", timeout=120))
result = (reply or {}).get("result", {})
rows = result.get("sets", [{}])[0].get("rows", []) if result.get("sets") else []
check("the rows that fit, each whole", len(rows) > 1000 and all(r[1] == "x" * 100 for r in rows)
      and [r[0] for r in rows[:3]] == ["1", "2", "3"] and rows[-1][0] == str(len(rows)), len(rows))
check("the cut is said", cut_text in result.get("messages", []), result.get("messages"))
psql_gone("the endless query")
peak = q.peak_mib()
check(f"quarn-ipc's peak stays under {bound:.0f} MiB", peak < bound, peak)

# ---- A console session ----------------------------------------------------------------------------
reply = ok("dbc_session_run of an endless query", call("dbc_session_run", tab="s1", id="pgadmin", sql=endless,
                                                        database="postgres", timeout=120))
result = (reply or {}).get("result", {})
check("the session's cut is said", cut_text in result.get("messages", []) and result.get("sets"), result.get("messages"))
psql_gone("the endless query")
ok("dbc_session_end s1", call("dbc_session_end", tab="s1"), None)

ok("dbc_session_run starts a session", call("dbc_session_run", tab="s2", id="pgadmin", sql="SELECT 1", database="postgres"))
# psql reads through a cursor: the backend shows the cursor's FETCH, sleeping.
running = q.send("dbc_session_run", tab="s2", id="pgadmin", sql="SELECT pg_sleep(3600)", database="postgres")
check.poll("the session's query runs", lambda: on_host(
    "cd / && runuser -u postgres -- psql -X -A -t -c \"SELECT count(*) FROM pg_stat_activity WHERE "
    "wait_event = 'PgSleep'\"").strip() == "1", 20)
ended = q.call("dbc_session_end", tab="s2", timeout=30)
check("dbc_session_end answers while the query runs", ended.get("ok", "missing") is None, ended)
psql_gone("pg_sleep")
q.reply(running, timeout=30)

# ---- MariaDB: a user created behind a held lock -------------------------------------------------
locker = on_host("nohup mariadb --protocol=socket -u root -e 'LOCK TABLES mysql.global_priv WRITE; "
                 "SELECT SLEEP(600)' >/dev/null 2>&1 & echo $!").strip()
check.poll("the lock is held", lambda: "Waiting" not in maria("SHOW PROCESSLIST") and "SLEEP(600)" in maria("SHOW PROCESSLIST"), 20)
began = time.time()
reply = call("db_create_user", id=sudoer, engine="mariadb", name="late", scope="localhost",
             password="Late-pass-1234", timeout=90)
error = reply.get("error")
message = error.get("message") if isinstance(error, dict) else error
check("db_create_user times out", isinstance(message, str) and "Timed out after 30s" in message, reply)
check("within its limit and the stop", time.time() - began < 45, time.time() - began)
listing = maria("SHOW FULL PROCESSLIST")
check("no CREATE USER waits on the lock", "CREATE USER" not in listing.upper(), listing)
check("no client of the program runs", on_host("ps -eo args | grep -c '^mariadb' || true").strip() == "1",
      on_host("ps -eo pid,args | grep mariadb"))
on_host(f"kill {locker}")
check.poll("the lock is gone", lambda: "SLEEP(600)" not in maria("SHOW PROCESSLIST"), 20)
check("the user never appears", maria("SELECT count(*) FROM mysql.user WHERE user = 'late'").strip() == "0")

# ---- Reads of a hung Docker daemon and a hung PM2 -----------------------------------------------
# Stand-ins first on every PATH, as a client of a daemon that no longer answers: each waits in
# silence, and the channel's close alone never reaches a process that writes nothing.
on_host("mkdir -p /root/.pm2 && "
        "printf '#!/bin/sh\\ncase \"$1\" in ps) sleep 3597 ;; esac\\n' > /usr/local/bin/docker && "
        "printf '#!/bin/sh\\ncase \"$1\" in jlist) sleep 3598 ;; esac\\n' > /usr/local/bin/pm2 && "
        "chmod 755 /usr/local/bin/docker /usr/local/bin/pm2")


def left(user, program, seconds):
    """The stand-in's shell and its sleep that still run as the user."""
    uid = on_host(f"id -u {user}").strip()
    return on_host(f"ps -eo uid=,args= | grep -c -e '^ *{uid} sleep {seconds}$' "
                   f"-e '^ *{uid} /bin/sh /usr/local/bin/{program} ' || true").strip()


login = env["QUARN_TESTHOST_NOPASSWD_USER"]
reads = [("docker_containers", dict(id=sudoer), (login, "docker", 3597)),
         ("pm2_list of the login's own PM2", dict(id=sudoer, owner=login), (login, "pm2", 3598)),
         ("pm2_list of root's PM2, through su", dict(id=sudoer, owner="root"), ("root", "pm2", 3598))]
for what, args, stand_in in reads:
    reply = call(what.split()[0], timeout=90, **args)
    error = reply.get("error")
    message = error.get("message") if isinstance(error, dict) else error
    check(f"{what} fails at its limit", isinstance(message, str) and "Timed out after 30s" in message, reply)
    check(f"{what} leaves no client on the server", left(*stand_in) == "0",
          on_host("ps -eo uid,args | grep -e 'sleep 359' -e /usr/local/bin/ || true"))
on_host("rm -f /usr/local/bin/docker /usr/local/bin/pm2")

status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
