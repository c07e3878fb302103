#!/usr/bin/env bash
# A row export of a table whose text passes 256 MB, through quarn-ipc against the loopback test
# server's SQLite: every row reaches the file, in order and whole, while quarn-ipc's peak memory
# (VmHWM) stays far under the table's size. A row larger than an export holds at once (64 MB) fails
# with its sentence, ends the query on the server and leaves the file that was there. Before, the export held the whole output and
# failed past 256 MB with "The server sent more than 256 MB; the command was stopped."
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" exports <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, save_loopback_server

work = os.environ["WORK"]
exports = os.path.join(work, "exports")
check = Checks()

# 280,000 rows of a number and 1,000 letters: some 290 MB of sqlite3's output. The first row's text
# needs quoting in CSV.
os.chmod(work, 0o711)
db = os.path.join(work, "big.db")
rows = 280000
letters = "q" * 1000
odd = "it's, a\nline"
subprocess.run(["sqlite3", db], check=True, text=True, input=(
    "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);\n"
    f"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {rows}) "
    "INSERT INTO t SELECT x, replace(hex(zeroblob(500)), '0', 'q') FROM c;\n"
    "UPDATE t SET v = 'it''s, a' || char(10) || 'line' WHERE id = 1;\n"
    "CREATE VIEW huge AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT x, replace(hex(zeroblob(35000000)), '0', 'q') AS v FROM c;\n"))
os.chmod(db, 0o644)

q = QuarnIpc(os.path.join(work, "data"))
sid = save_loopback_server(q)
saved = q.call("dbc_save", connection={
    "id": "lite", "serverId": sid, "engine": "sqlite", "name": "lite", "host": "", "port": 0, "user": "",
    "database": "", "filePath": db, "localAdmin": False}, password=None)
check("the connection is saved", "ok" in saved, saved)


def column(name, kind):
    return {"name": name, "type": kind, "nullable": True, "key": "", "extra": ""}


def query(table):
    """The browser's query on page 3: the export takes every row, in the row key's order."""
    q = {"table": {"database": "main", "name": table}, "page": 3}
    if table == "t":
        q["structure"] = {"columns": [column("id", "INTEGER"), column("v", "TEXT")], "indexes": [],
                          "foreignKeys": [], "ddl": "", "rowKey": ["id"]}
    return q


def rows_in_file(path):
    """The file's rows in order, checked as they are read: (count, first mismatch or None)."""
    with open(path, "rb") as f:
        head = f.readline()
        if head != b"id,v\r\n":
            return 0, ("header", head[:80])
        first = f.read(len(b'1,"it\'s, a\nline"\r\n'))
        if first != b'1,"it\'s, a\nline"\r\n':
            return 0, ("row 1", first)
        count = 1
        for line in f:
            count += 1
            want = b"%d,%s\r\n" % (count, letters.encode())
            if line != want:
                return count, ("row %d" % count, line[:80])
        return count, None


target = os.path.join(exports, "t.csv")
exported = q.call("dbc_export_rows", timeout=600, id="lite", query=query("t"), sql=False, path=target)
check("the export answers every row", exported.get("ok") == rows, str(exported)[:300])
count, mismatch = rows_in_file(target) if os.path.exists(target) else (0, "no file")
check("the file holds every row, in order and whole", count == rows and mismatch is None, (count, mismatch))
check("nothing but the file is left in its folder", os.listdir(exports) == ["t.csv"], os.listdir(exports))
peak = q.peak_mib()
check("quarn-ipc's peak memory stays far under the table's size", peak < 150, peak)
print(f"quarn-ipc peak after a {os.path.getsize(target) // 1000000} MB export: {peak:.0f} MiB")

# Rows of 70 MB without end: the first is refused with its sentence, the client is ended on the
# server, the file that was there stays, and no temporary file is left beside it.
kept = os.path.join(exports, "huge.csv")
with open(kept, "w") as f:
    f.write("an earlier export\n")
refused = q.call("dbc_export_rows", timeout=600, id="lite", query=query("huge"), sql=True, path=kept)
check("a row past the bound fails with the sentence", refused.get("error") ==
      "A row of the result is larger than 64 MB, more than an export holds at once; the export was stopped "
      "and the file was not written.", str(refused)[:300])
with open(kept) as f:
    check("the earlier file is left as it was", f.read() == "an earlier export\n")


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


check.poll("the refused export's client is ended on the server", lambda: not clients_left(), 20)
check("no temporary file is left", sorted(os.listdir(exports)) == ["huge.csv", "t.csv"], os.listdir(exports))

status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
