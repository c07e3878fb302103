#!/usr/bin/env bash
# Background tasks and the activity log driven through quarn-ipc against the loopback test
# server: task output, batching, exit codes and cancel (checked with ps on the server); activity
# entries kept across a restart, saved together after the delay, and exported as CSV.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import json, os, time
from ipc_driver import Checks, QuarnIpc, save_loopback_server

work = os.environ["WORK"]
data = os.path.join(work, "data")
check = Checks()

def updates(q, task_id):
    return [u for u in q.events("task-update") if u["id"] == task_id]

def wait_end(q, task_id):
    return q.wait(lambda m: m.get("event") == "task-update" and
                  m["payload"]["id"] == task_id and m["payload"]["exitCode"] is not None)

def run(q, sid, command, title="Check"):
    task_id = q.call("task_run", serverId=sid, title=title, kind="Test", command=command,
                     sudo=False)["ok"]
    wait_end(q, task_id)
    return task_id, [line for u in updates(q, task_id) for line in u["lines"]]

q = QuarnIpc(data)
sid = save_loopback_server(q)

# Output with CRLF and blank lines, and a failing exit.
script = "printf \x27a\\r\\nb\\n\\nc\x27; exit 3"
tid, lines = run(q, sid, script, title="Fails on purpose")
got = updates(q, tid)
check("the first update carries the record", got[0]["task"] and got[0]["task"]["status"] == "running"
      and got[0]["task"]["serverName"] == "loop" and got[0]["lines"] == [], got[0])
check("later updates carry no record", all(u["task"] is None for u in got[1:]), got)
check("updates keep their declared key order", list(got[0]) == ["id", "lines", "status", "exitCode", "task"]
      and list(got[0]["task"]) == ["id", "serverId", "serverName", "title", "kind", "status", "startedAt", "exitCode", "logs"], got[0])
check("the lines are a, b, c", lines == ["a", "b", "c"], lines)
check("the task fails with exit code 3", got[-1]["status"] == "failed" and got[-1]["exitCode"] == 3, got[-1])
listed = q.call("tasks_list")["ok"]
check("tasks_list holds the record", listed[0]["id"] == tid and listed[0]["logs"] == ["a", "b", "c"]
      and listed[0]["status"] == "failed" and listed[0]["exitCode"] == 3, listed)
entry = q.call("activity_list")["ok"][0]
check("the activity entry quotes the last line", entry["detail"] == "Failed: c" and entry["kind"] == "error"
      and entry["title"] == "Fails on purpose" and entry["command"] == script and entry["server"] == "loop", entry)

# Output that flows for about a second arrives in a handful of batches, not line by line.
started = time.time()
tid, lines = run(q, sid, "for i in $(seq 1 60); do echo $i; sleep 0.015; done")
most = (time.time() - started) / 0.1 + 2
batches = len(updates(q, tid)) - 1
check("all lines arrive in order", lines == [str(i) for i in range(1, 61)], lines)
check("the lines are batched every 100 ms", 3 <= batches <= min(most, 40), (batches, most))
check("a finished task is recorded as Finished", q.call("activity_list")["ok"][0]["detail"] == "Finished")

# Cancelling stops the remote command.
def remote_sleeps():
    return run(q, sid, "ps -eo args | grep -x -F \x27sleep 4716\x27 || true")[1]
tid = q.call("task_run", serverId=sid, title="Sleeps", kind="Test", command="sleep 4716; echo never", sudo=False)["ok"]
check("the remote command runs", remote_sleeps() == ["sleep 4716"])
check("task_cancel answers null", q.call("task_cancel", id=tid).get("ok", "missing") is None)
cancel_update = q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == tid
                       and m["payload"]["status"] == "cancelled")["payload"]
check("the cancel is reported at once", cancel_update["exitCode"] is None and cancel_update["lines"] == [], cancel_update)
end = wait_end(q, tid)["payload"]
check("the run ends cancelled with -2", end["status"] == "cancelled" and end["exitCode"] == -2, end)
check("the remote command is gone", remote_sleeps() == [])
check("a cancelled task leaves no activity entry", q.call("activity_list")["ok"][0]["title"] != "Sleeps")
check("cancelling again answers null", q.call("task_cancel", id=tid).get("ok", "missing") is None)
q.call("tasks_clear")
check("tasks_clear removes finished tasks", q.call("tasks_list")["ok"] == [])
missing = q.call("task_run", serverId="gone", title="x", kind="y", command="true", sudo=False)
check("task_run on a deleted server fails", missing.get("error") == "This server is no longer in the library.", missing)

# Activity entries recorded just before exit are kept.
q.call("activity_record", server="loop", title="=cmd|calc", detail="said \"hi\"\nand left", kind="warning")
bad = q.call("activity_record", server="", title="t", detail="d", kind="notice")
check("an unknown kind is refused", "unknown variant `notice`" in bad.get("error", ""), bad)
before_exit = q.call("activity_list")["ok"]
q.close()
q = QuarnIpc(data)
entries = q.call("activity_list")["ok"]
check("the log survives a restart", entries == before_exit and entries[0]["title"] == "=cmd|calc", entries)
check("an entry without a command has no command key", "command" not in entries[0], entries[0])

# Changes within the save delay are written together, after it.
log_file = os.path.join(data, "activity.json")
before = open(log_file).read()
check("the file is compact", before.startswith("[{\"id\":") and "\n" not in before.replace("\\n", ""), before[:80])
q.call("activity_record", server="", title="one", detail="", kind="info")
q.call("activity_record", server="", title="two", detail="", kind="alert")
time.sleep(0.8)
check("nothing is written before the delay", open(log_file).read() == before)
time.sleep(2.2)
saved = json.loads(open(log_file).read())
check("both changes are written after the delay", [e["title"] for e in saved][:2] == ["two", "one"], saved[:2])

# CSV export.
entries = q.call("activity_list")["ok"]
path = os.path.join(work, "export.csv")
wanted = [entries[2]["id"], entries[1]["id"], "unknown"]
check("activity_export answers null", q.call("activity_export", path=path, ids=wanted).get("ok", "x") is None)
def cell(text):
    if text[:1] in ("=", "+", "-", "@", "\t", "\r"):
        text = "\x27" + text
    return "\"" + text.replace("\"", "\"\"") + "\""
expected = "time,server,kind,event,detail,command" + "".join(
    "\n" + ",".join([e["date"], cell(e["server"]), e["kind"], cell(e["title"]), cell(e["detail"]),
                     cell(e.get("command", ""))]) for e in entries[1:3])
got = open(path, "rb").read().decode()
check("the CSV holds the chosen entries newest first", got == expected, repr(got))
check("the formula guard and the quoting apply", "\"\x27=cmd|calc\",\"said \"\"hi\"\"\nand left\",\"\"" in got, repr(got))
q.call("activity_export", path=path, ids=[])
check("no ids gives the header alone", open(path).read() == "time,server,kind,event,detail,command")
no_dir = q.call("activity_export", path=os.path.join(work, "none", "x.csv"), ids=[])
check("a failed export says why", no_dir.get("error", "").startswith("Could not save " + work), no_dir)

q.call("activity_clear")
check("activity_clear empties the list", q.call("activity_list")["ok"] == [])
q.close()
check("a cleared log is saved at exit as []", open(log_file).read() == "[]")

check.finish()
PY
