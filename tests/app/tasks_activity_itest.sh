#!/usr/bin/env bash
# Background tasks and the activity log driven through quarn-ipc against the loopback test
# server: task output, batching, exit codes and cancel (checked with ps on the server); activity
# entries kept across a restart, saved together after the delay, and exported as CSV.
set -euo pipefail

env_file=${QUARN_TEST_ENV_DIR:?QUARN_TEST_ENV_DIR is not set}/loopback.env
ipc=${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}/tools/quarn-ipc
[ -f "$env_file" ] || { echo "FAIL: $env_file is missing"; exit 1; }
[ -x "$ipc" ] || { echo "FAIL: $ipc is not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"

dbus-run-session -- /usr/bin/env WORK="$work" IPC="$ipc" ENV_FILE="$env_file" bash -c '
set -euo pipefail
export HOME="$WORK/home"
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec /usr/bin/python3 - <<"PY"
import json, os, queue, subprocess, threading, time

env = dict(line.rstrip("\n").split("=", 1) for line in open(os.environ["ENV_FILE"]) if "=" in line)
work, ipc = os.environ["WORK"], os.environ["IPC"]
data = os.path.join(work, "data")
failed = 0

def check(what, ok, detail=""):
    global failed
    if not ok:
        failed += 1
        print(f"FAIL: {what} {detail}")

class Quarn:
    """One quarn-ipc process; a reader thread keeps every line it prints."""
    def __init__(self):
        self.proc = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=dict(os.environ, QUARN_DATA_DIR=data), text=True)
        self.next = 0
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
    def wait(self, pred, timeout=60):
        end = time.time() + timeout
        while True:
            for message in self.seen:
                if pred(message):
                    return message
            left = end - time.time()
            if left <= 0:
                raise TimeoutError("no such message")
            try:
                self.seen.append(self.lines.get(timeout=left))
            except queue.Empty:
                pass
    def call(self, cmd, **args):
        self.next += 1
        request_id = self.next
        self.proc.stdin.write(json.dumps({"id": request_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.wait(lambda m: m.get("id") == request_id)
    def updates(self, task_id):
        return [m["payload"] for m in self.seen
                if m.get("event") == "task-update" and m["payload"]["id"] == task_id]
    def wait_end(self, task_id):
        return self.wait(lambda m: m.get("event") == "task-update" and
                         m["payload"]["id"] == task_id and m["payload"]["exitCode"] is not None)
    def run(self, sid, command, title="Check"):
        task_id = self.call("task_run", serverId=sid, title=title, kind="Test", command=command,
                            sudo=False)["ok"]
        self.wait_end(task_id)
        return task_id, [line for u in self.updates(task_id) for line in u["lines"]]
    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)

q = Quarn()
sid = q.call("server_save", server={
    "id": "", "name": "loop", "host": env["QUARN_TEST_SSH_HOST"],
    "port": int(env["QUARN_TEST_SSH_PORT"]), "username": env["QUARN_TEST_KEY_USER"],
    "authMethod": "SSH Private Key", "keyPath": env["QUARN_TEST_KEY"]}, secrets={})["ok"]["id"]

# Output with CRLF and blank lines, and a failing exit.
script = "printf \x27a\\r\\nb\\n\\nc\x27; exit 3"
tid, lines = q.run(sid, script, title="Fails on purpose")
updates = q.updates(tid)
check("the first update carries the record", updates[0]["task"] and updates[0]["task"]["status"] == "running"
      and updates[0]["task"]["serverName"] == "loop" and updates[0]["lines"] == [], updates[0])
check("later updates carry no record", all(u["task"] is None for u in updates[1:]), updates)
check("the lines are a, b, c", lines == ["a", "b", "c"], lines)
check("the task fails with exit code 3", updates[-1]["status"] == "failed" and updates[-1]["exitCode"] == 3, updates[-1])
listed = q.call("tasks_list")["ok"]
check("tasks_list holds the record", listed[0]["id"] == tid and listed[0]["logs"] == ["a", "b", "c"]
      and listed[0]["status"] == "failed" and listed[0]["exitCode"] == 3, listed)
entry = q.call("activity_list")["ok"][0]
check("the activity entry quotes the last line", entry["detail"] == "Failed: c" and entry["kind"] == "error"
      and entry["title"] == "Fails on purpose" and entry["command"] == script and entry["server"] == "loop", entry)

# Output that flows for about a second arrives in a handful of batches, not line by line.
started = time.time()
tid, lines = q.run(sid, "for i in $(seq 1 60); do echo $i; sleep 0.015; done")
most = (time.time() - started) / 0.1 + 2
batches = len(q.updates(tid)) - 1
check("all lines arrive in order", lines == [str(i) for i in range(1, 61)], lines)
check("the lines are batched every 100 ms", 3 <= batches <= min(most, 40), (batches, most))
check("a finished task is recorded as Finished", q.call("activity_list")["ok"][0]["detail"] == "Finished")

# Cancelling stops the remote command.
def remote_sleeps():
    return q.run(sid, "ps -eo args | grep -x -F \x27sleep 4716\x27 || true")[1]
tid = q.call("task_run", serverId=sid, title="Sleeps", kind="Test", command="sleep 4716; echo never", sudo=False)["ok"]
check("the remote command runs", remote_sleeps() == ["sleep 4716"])
check("task_cancel answers null", q.call("task_cancel", id=tid).get("ok", "missing") is None)
cancel_update = q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == tid
                       and m["payload"]["status"] == "cancelled")["payload"]
check("the cancel is reported at once", cancel_update["exitCode"] is None and cancel_update["lines"] == [], cancel_update)
end = q.wait_end(tid)["payload"]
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
q = Quarn()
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

if failed:
    raise SystemExit(f"{failed} check(s) failed")
print("ok")
PY
'
