#!/usr/bin/env bash
# The remote file commands driven through quarn-ipc against the loopback test server, as the Files
# page drives them: listing, a file operation, reading and saving a text file, and an upload and a
# download that report on their channels.
set -euo pipefail

env_file=${QUARN_TEST_ENV_DIR:?QUARN_TEST_ENV_DIR is not set}/loopback.env
ipc=${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}/tools/quarn-ipc
[ -f "$env_file" ] || { echo "FAIL: $env_file is missing"; exit 1; }
[ -x "$ipc" ] || { echo "FAIL: $ipc is not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/local"

dbus-run-session -- /usr/bin/env WORK="$work" IPC="$ipc" ENV_FILE="$env_file" bash -c '
set -euo pipefail
export HOME="$WORK/home"
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec /usr/bin/python3 - <<"PY"
import json, os, queue, subprocess, threading, time

env = dict(line.rstrip("\n").split("=", 1) for line in open(os.environ["ENV_FILE"]) if "=" in line)
work, ipc = os.environ["WORK"], os.environ["IPC"]
failed = 0

def check(what, ok, detail=""):
    global failed
    if not ok:
        failed += 1
        print(f"FAIL: {what} {detail}")

proc = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        env=dict(os.environ, QUARN_DATA_DIR=os.path.join(work, "data")), text=True)
lines = queue.Queue()
seen = []
threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in proc.stdout], daemon=True).start()
next_id = 0

def wait(pred, timeout=120):
    end = time.time() + timeout
    while True:
        for m in seen:
            if pred(m):
                return m
        try:
            seen.append(lines.get(timeout=max(0.01, end - time.time())))
        except queue.Empty:
            raise TimeoutError("no such message")

def call(cmd, **args):
    global next_id
    next_id += 1
    rid = next_id
    proc.stdin.write(json.dumps({"id": rid, "cmd": cmd, "args": args}) + "\n")
    proc.stdin.flush()
    return wait(lambda m: m.get("id") == rid)

def channel(n):
    return [m["message"] for m in seen if m.get("channel") == n]

sid = call("server_save", server={
    "id": "", "name": "loop", "host": env["QUARN_TEST_SSH_HOST"],
    "port": int(env["QUARN_TEST_SSH_PORT"]), "username": env["QUARN_TEST_KEY_USER"],
    "authMethod": "SSH Private Key", "keyPath": env["QUARN_TEST_KEY"]}, secrets={})["ok"]["id"]

caps = call("files_capabilities", id=sid)["ok"]
check("capabilities name the login", caps["user"] == env["QUARN_TEST_KEY_USER"], caps)
folder = "/tmp/quarn-files-ipc-" + str(os.getpid())
check("a new folder is made", call("files_op", id=sid, op={"op": "newFolder", "dir": "/tmp", "name": folder[5:]}, sudo=False).get("ok", 1) is None)
check("a new file is made", call("files_op", id=sid, op={"op": "newFile", "dir": folder, "name": "notes.txt"}, sudo=False).get("ok", 1) is None)
listing = call("files_list", id=sid, path=folder, sudo=False)["ok"]
check("the listing shows the file", [e["name"] for e in listing] == ["notes.txt"] and listing[0]["kind"] == "file", listing)

read = call("file_read", id=sid, path=folder + "/notes.txt", sudo=False)["ok"]
check("an empty file reads as empty text", read["text"] == "" and read["size"] == 0 and not read["binary"], read)
saved = call("file_write", id=sid, path=folder + "/notes.txt", text="hello\n", mtime=read["mtime"], sudo=False)
check("saving answers the new token", isinstance(saved.get("ok"), str), saved)
check("the saved text reads back", call("file_read", id=sid, path=folder + "/notes.txt", sudo=False)["ok"]["text"] == "hello\n")

local = os.path.join(work, "local", "big.bin")
with open(local, "wb") as f:
    f.write(os.urandom(1 << 20) * 64)
up = call("files_upload", id=sid, transferId="u1", localPaths=[local], remoteDir=folder, sudo=False, onEvent={"$channel": 1})
check("the upload answers null", up.get("ok", 1) is None, up)
events = channel(1)
check("the upload starts with its total", events and events[0] == {"event": "started", "data": {"total": 64 << 20}}, events[:1])
check("progress follows", all(e["event"] == "progress" for e in events[1:]), events)

down_dir = os.path.join(work, "local", "down")
os.makedirs(down_dir)
down = call("files_download", id=sid, transferId="d1", remotePaths=[folder + "/big.bin"], localDir=down_dir, sudo=False, onEvent={"$channel": 2})
check("the download answers null", down.get("ok", 1) is None, down)
check("the download is whole", open(os.path.join(down_dir, "big.bin"), "rb").read() == open(local, "rb").read())
check("the local conflict is found", call("files_local_conflicts", localDir=down_dir, names=["big.bin", "x"])["ok"] == ["big.bin"])

check("the folder is deleted", call("files_op", id=sid, op={"op": "delete", "paths": [folder]}, sudo=False).get("ok", 1) is None)
proc.stdin.close()
proc.wait(timeout=60)
if failed:
    raise SystemExit(f"{failed} check(s) failed")
print("ok")
PY
'
