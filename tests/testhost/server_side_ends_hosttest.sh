#!/usr/bin/env bash
# Work that ends on the server, not only on its channel, through quarn-ipc on the isolated test
# host: endless PostgreSQL queries, a SELECT and a WITH query (one-shot, and in a console session),
# stream, are cut at 64 MB with whole rows, and psql and the backend's query are gone afterwards,
# psql's memory on the host and the program's bounded; a RETURNING list no cursor takes ends at
# psql's memory bound with a sentence; a MariaDB query of 1 MB rows is cut the same
# way with the client's memory on the host bounded; a session ended while its query runs ends psql
# and the query; a disconnect, and the end of quarn-ipc's input (the window's quit), while a
# session's and a one-shot's pg_sleep run end both on the host and answer so; a MariaDB user created
# behind a held LOCK TABLES times out, and the client and its statement are gone (the user never
# appears once the lock goes); reads of a hung Docker daemon and a hung PM2 (`docker ps`, `pm2
# jlist`, directly and through su) leave no client behind at their time limit.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
from db_host_checks import *
from ipc_driver import QuarnIpc, save_testhost_server

endless = "SELECT generate_series(1, 1e12) AS g, repeat('x', 100) AS pad"
endless_with = "WITH s AS (SELECT generate_series(1, 1e12) AS g) SELECT g, repeat('x', 100) AS pad FROM s"
cut_text = "The result was cut at 64 MB: only the rows read up to there are shown, and the query was stopped."
stopped_text = "The connection to the server was closed, and the statement was stopped on the server."
rolled_back = "The server rolled back any open transaction."


class client_peak:
    """The largest resident size (MiB) that a client program (psql, mariadb) reaches on the host
    inside a with block, read by a sampler on the host five times a second."""

    def __init__(self, program):
        self.program = program

    def __enter__(self):
        on_host(f"rm -f /tmp/qn-peak-stop; echo 0 > /tmp/qn-peak; nohup sh -c 'm=0; while [ ! -f /tmp/qn-peak-stop ]; "
                f"do for r in $(ps -C {self.program} -o rss=); do [ \"$r\" -gt \"$m\" ] && m=$r; done; "
                f"echo $m > /tmp/qn-peak; sleep 0.2; done' >/dev/null 2>&1 &")
        return self

    def __exit__(self, *_):
        on_host("touch /tmp/qn-peak-stop")
        self.mib = int(on_host("sleep 0.5; cat /tmp/qn-peak").strip() or 0) / 1024
        on_host("rm -f /tmp/qn-peak /tmp/qn-peak-stop")


def sleeping():
    """The number of backends in pg_sleep."""
    return on_host("cd / && runuser -u postgres -- psql -X -A -t -c \"SELECT count(*) FROM pg_stat_activity WHERE "
                   "wait_event = 'PgSleep'\"").strip()


def whole_rows(what, result):
    rows = result.get("sets", [{}])[0].get("rows", []) if result.get("sets") else []
    check(f"{what}: the rows that fit, each whole", len(rows) > 1000 and all(r[1] == "x" * 100 for r in rows)
          and [r[0] for r in rows[:3]] == ["1", "2", "3"] and rows[-1][0] == str(len(rows)), len(rows))
    check(f"{what}: the cut is said", cut_text in result.get("messages", []), result.get("messages"))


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

# ---- One-shot and in a console session: psql streams a SELECT itself, and a WITH query as the ----
# ---- SELECT of its rows (without it psql held the WITH query's rows: 1.13 GB after 3 s) ----------
for what, sql in (("an endless query", endless), ("an endless WITH query", endless_with)):
    with client_peak("psql") as client:
        reply = ok(f"dbc_run of {what}", call("dbc_run", id="pgadmin", sql=sql, database="postgres", timeout=120))
    whole_rows(f"dbc_run of {what}", (reply or {}).get("result", {}))
    psql_gone(what)
    check(f"psql's peak on the host for {what} stays under 200 MiB", 0 < client.mib < 200, client.mib)
    peak = q.peak_mib()
    check(f"quarn-ipc's peak stays under {bound:.0f} MiB", peak < bound, peak)

    with client_peak("psql") as client:
        reply = ok(f"dbc_session_run of {what}", call("dbc_session_run", tab="s1", id="pgadmin", sql=sql,
                                                      database="postgres", timeout=120))
    whole_rows(f"dbc_session_run of {what}", (reply or {}).get("result", {}))
    psql_gone(what)
    check(f"psql's peak on the host for {what} in a session stays under 200 MiB", 0 < client.mib < 200, client.mib)
    ok("dbc_session_end s1", call("dbc_session_end", tab="s1"), None)

# ---- A result no cursor takes (an UPDATE's RETURNING list of 5 GB): psql holds it whole, under its ----
# ---- memory bound on the host, which ends it with a sentence (without it psql grew past the host's) ----
returning = ("CREATE TEMP TABLE qn_big AS SELECT g FROM generate_series(1, 5000) AS g; "
             "UPDATE qn_big SET g = g RETURNING g, repeat('x', 1000000) AS big")
memory_text = "psql ran out of the memory it may take on the server"
for command, args in (("dbc_run", {}), ("dbc_session_run", {"tab": "r1"})):
    with client_peak("psql") as client:
        reply = call(command, id="pgadmin", sql=returning, database="postgres", timeout=180, **args)
    said = str(reply)
    check(f"{command} of a 5 GB RETURNING list: the memory bound is said", memory_text in said, said[:1500])
    check(f"{command} of a 5 GB RETURNING list: psql's peak on the host stays within its 2 GiB bound",
          0 < client.mib < 2100, client.mib)
    if args:
        again = call(command, id="pgadmin", sql="SELECT 41 + 1 AS n", database="postgres", **args)
        check("the session answers its next statement", "'42'" in str(again) or "42" in str(again.get("ok")), again)
        ok("dbc_session_end r1", call("dbc_session_end", tab="r1"), None)
    psql_gone(f"{command} of a 5 GB RETURNING list")

# ---- MariaDB rows of 1 MB: the client prints each row as it comes (--quick) -------------------------
ok("dbc_save myadmin", q.call("dbc_save", connection={
    "id": "myadmin", "serverId": sudoer, "engine": "mysql", "name": "myadmin", "host": "", "port": 3306,
    "user": "root", "database": "", "filePath": "", "localAdmin": True}, password=None))
big = "SELECT seq, REPEAT('x', 1000000) AS big FROM seq_1_to_5000"
for command, args in (("dbc_run", {}), ("dbc_session_run", {"tab": "m1"})):
    with client_peak("mariadb") as client:
        reply = ok(f"{command} of 1 MB rows", call(command, id="myadmin", sql=big, database="mysql", timeout=120, **args))
    result = (reply or {}).get("result", {})
    rows = result.get("sets", [{}])[0].get("rows", []) if result.get("sets") else []
    check(f"{command}: the whole rows that fit", 10 < len(rows) < 64 and all(r[1] == "x" * 1000000 for r in rows)
          and [r[0] for r in rows] == [str(n) for n in range(1, len(rows) + 1)], (len(rows), result.get("error")))
    check(f"{command}: the cut is said", cut_text in result.get("messages", []), result.get("messages"))
    check(f"{command}: the client's peak on the host stays under 200 MiB (it held 1 GB)", 0 < client.mib < 200, client.mib)
    check.poll(f"{command}: no client and no query are left", lambda: on_host("pgrep -x mariadb || true").strip() == ""
               and "REPEAT" not in maria("SHOW FULL PROCESSLIST"), 20)
ok("dbc_session_end m1", call("dbc_session_end", tab="m1"), None)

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

# ---- A disconnect, and the end of quarn-ipc's input, while a session's and a one-shot's query run ----
# The session holds a transaction with a row lock: nothing of it may stay behind the program.
psql("CREATE TABLE IF NOT EXISTS held (id int PRIMARY KEY); INSERT INTO held VALUES (1) ON CONFLICT DO NOTHING")


def start_sleeps(ipc, tab):
    opened = ipc.call("dbc_session_run", tab=tab, id="pgadmin", sql="BEGIN; UPDATE held SET id = 1", database="postgres")
    check(f"{tab}: a transaction opens", opened.get("ok", {}).get("inTransaction") is True, opened)
    session = ipc.send("dbc_session_run", tab=tab, id="pgadmin", sql="SELECT pg_sleep(3600)", database="postgres")
    one_shot = ipc.send("dbc_run", id="pgadmin", sql="SELECT pg_sleep(3600)", database="postgres")
    check.poll(f"{tab}: both queries run", lambda: sleeping() == "2", 20)
    return session, one_shot


def ended_so(what, ipc, session, one_shot):
    answer = ipc.reply(session, timeout=5)
    result = answer.get("ok", {}).get("result", {})
    check(f"{what}: the session's run says it ended and was rolled back",
          str(result.get("error")).startswith("The session ended") and str(result.get("error")).endswith(rolled_back)
          and answer["ok"]["sessionOpen"] is False, answer)
    answer = ipc.reply(one_shot, timeout=5)
    check(f"{what}: the one-shot run says it was stopped",
          answer.get("ok", {}).get("result", {}).get("error") == stopped_text, answer)
    psql_gone(what)
    check(f"{what}: the row lock is gone", psql("SET lock_timeout = '2s'; UPDATE held SET id = 1") == "", psql("SELECT 1"))


session, one_shot = start_sleeps(q, "d1")
began = time.time()
ok("server_disconnect while they run", call("server_disconnect", id=sudoer, timeout=60), None)
check("the disconnect answers within 20 s", time.time() - began < 20, time.time() - began)
ended_so("a disconnect", q, session, one_shot)

quitting = QuarnIpc(os.path.join(os.environ["WORK"], "quit-data"))
quit_server = save_testhost_server(quitting)
ok("dbc_save pgadmin for the quit", quitting.call("dbc_save", connection={
    "id": "pgadmin", "serverId": quit_server, "engine": "postgres", "name": "pgadmin", "host": "127.0.0.1",
    "port": 5432, "user": "postgres", "database": "postgres", "filePath": "", "localAdmin": True}, password=None))
session, one_shot = start_sleeps(quitting, "q1")
began = time.time()
status = quitting.close(timeout=60)
check("quarn-ipc ends within 20 s of its input's end, cleanly", status == 0 and time.time() - began < 20,
      (status, time.time() - began))
ended_so("the end of quarn-ipc's input", quitting, session, one_shot)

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
