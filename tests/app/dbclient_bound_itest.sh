#!/usr/bin/env bash
# An endless SQLite query in the query console, through quarn-ipc against the loopback test server,
# as a one-shot run (dbc_run) and in a console session (dbc_session_run): each answers the rows that
# fit in the console's bound with the message that the result was cut there, the client on the
# server is ended, and quarn-ipc's peak memory (VmHWM) stays under a stated bound. Without a bound
# the run took every row into memory until its 300 s time limit (past 2 GB within 90 s).
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, save_loopback_server

work = os.environ["WORK"]
check = Checks()

# The database file is the login's to read: the work folder is passable, the file readable.
os.chmod(work, 0o711)
db = os.path.join(work, "endless.db")
subprocess.run(["sqlite3", db, "CREATE TABLE t (a int)"], check=True)
os.chmod(db, 0o644)

q = QuarnIpc(os.path.join(work, "data"))
sid = save_loopback_server(q)
saved = q.call("dbc_save", connection={
    "id": "lite", "serverId": sid, "engine": "sqlite", "name": "lite", "host": "", "port": 0, "user": "",
    "database": "", "filePath": db, "localAdmin": False}, password=None)
check("the connection is saved", "ok" in saved, saved)

# Rows of 200 letters and a running number, without end.
endless = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
           "SELECT x, replace(hex(zeroblob(100)), '0', 'q') AS v FROM c")
cut = "The result was cut at 64 MB: only the rows read up to there are shown, and the query was stopped."
value = "q" * 200


def rows_whole(rows):
    return (len(rows) > 100000 and all(r == [str(i + 1), value] for i, r in enumerate(rows)))


def clients_left():
    """The sqlite3 processes on this machine (the loopback server) that have the database open."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if db.encode() in f.read() and pid != str(os.getpid()):
                    left.append(pid)
        except OSError:
            pass
    return left


def wait_until_no_client(timeout=20):
    end = time.time() + timeout
    while clients_left() and time.time() < end:
        time.sleep(0.05)
    return not clients_left()


ran = q.call("dbc_run", timeout=120, id="lite", sql=endless, database="")
result = ran.get("ok", {}).get("result", {})
check("dbc_run answers without an error", "ok" in ran and result.get("error") is None, str(ran)[:500])
check("dbc_run says the result was cut", cut in result.get("messages", []), result.get("messages"))
rows = result["sets"][0]["rows"] if result.get("sets") else []
check("dbc_run answers whole rows in order up to the cut", rows_whole(rows), len(rows))
rows = result = ran = None
check("the one-shot client is ended on the server", wait_until_no_client(), clients_left())

session = q.call("dbc_session_run", timeout=120, tab="t1", id="lite", sql=endless, database="")
reply = session.get("ok", {})
result = reply.get("result", {})
check("dbc_session_run answers without an error", "ok" in session and result.get("error") is None, str(session)[:500])
check("dbc_session_run says the result was cut", cut in result.get("messages", []), result.get("messages"))
rows = result["sets"][0]["rows"] if result.get("sets") else []
check("dbc_session_run answers whole rows in order up to the cut", rows_whole(rows), len(rows))
check("the session is over", reply.get("sessionOpen") is False and reply.get("inTransaction") is False,
      {k: v for k, v in reply.items() if k != "result"})
rows = result = reply = session = None
check("the session's client is ended on the server", wait_until_no_client(), clients_left())

# 64 MB of output, its rows and the reply's text: some 260 MiB at the peak as measured.
peak = q.peak_mib()
check("quarn-ipc's peak memory stays under 400 MiB", peak < 400, peak)
print(f"quarn-ipc peak: {peak:.0f} MiB")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
