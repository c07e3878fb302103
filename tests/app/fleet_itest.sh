#!/usr/bin/env bash
# The fleet through quarn-ipc against the loopback test server: the background collector reads a
# connected, watched server (a snapshot with CPU, memory, disk and load after two cycles), its
# history answers, the overview commands answer, and the monitor stays quiet while the
# connection lives.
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
check("the first cycle runs at start and finds nothing to read",
      q.wait(lambda m: m.get("event") == "fleet-update")["payload"] == {})
check("fleet_watch answers null", q.call("fleet_watch", ids=[sid]).get("ok", 1) is None)
connected = q.call("server_connect", id=sid)
check("server_connect succeeds", "ok" in connected, connected)

def with_latest(m):
    return (m.get("event") == "fleet-update" and sid in m["payload"]
            and m["payload"][sid]["latest"] is not None)
snapshot = q.wait(with_latest, timeout=45)["payload"][sid]
latest = snapshot["latest"]
check("the snapshot has CPU, memory, disk and load",
      0 <= latest["cpu"] <= 100 and latest["mem"] > 0 and latest["disk"] > 0
      and snapshot["load1"] > 0 and snapshot["memTotal"] > 0 and snapshot["error"] is None, snapshot)
check("fleet_snapshots answers the same server", sid in q.call("fleet_snapshots")["ok"])
history = q.call("fleet_history", id=sid, range=3600)["ok"]
check("fleet_history answers the fine points", len(history) >= 1 and set(history[0]) ==
      {"t", "cpu", "mem", "disk", "rx", "tx", "read", "write"}, history)
check("fleet_history refuses a text range",
      "invalid args `range` for command `fleet_history`" in str(q.call("fleet_history", id=sid, range="x").get("error")))

info = q.call("overview_info", id=sid)
check("overview_info answers", info.get("ok", {}).get("hostname"), info)
metrics = q.call("overview_metrics", id=sid)
check("overview_metrics answers", metrics.get("ok", {}).get("memTotal", 0) > 0, metrics)
services = q.call("overview_services", id=sid)
check("overview_services answers", isinstance(services.get("ok", {}).get("units"), list), services)
state = q.call("alerts_state")["ok"]
check("alerts_state answers five rules", [r["kind"] for r in state["rules"]] ==
      ["cpu", "memory", "disk", "failedUnits", "unreachable"], state)
check("the monitor reports nothing while the connection lives",
      not any(m.get("event") == "connection-changed" for m in q.seen))
q.close()
check("quarn-ipc ends cleanly with its loops", q.proc.returncode == 0, q.proc.returncode)

if failed:
    raise SystemExit(1)
print("ok")
PY
'
