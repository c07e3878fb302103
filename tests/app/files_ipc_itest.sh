#!/usr/bin/env bash
# The remote file commands driven through quarn-ipc against the loopback test server, as the Files
# page drives them: listing, a file operation, reading and saving a text file, an upload and a
# download that report on their channels, and a local save.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" local <<'PY'
import os
from ipc_driver import Checks, QuarnIpc, loopback_env, save_loopback_server

env = loopback_env()
work = os.environ["WORK"]
check = Checks()
q = QuarnIpc(os.path.join(work, "data"))

sid = save_loopback_server(q)

caps = q.call("files_capabilities", id=sid)["ok"]
check("capabilities name the login", caps["user"] == env["QUARN_TEST_KEY_USER"], caps)
folder = "/tmp/quarn-files-ipc-" + str(os.getpid())
check("a new folder is made", q.call("files_op", id=sid, op={"op": "newFolder", "dir": "/tmp", "name": folder[5:]}, sudo=False).get("ok", 1) is None)
check("a new file is made", q.call("files_op", id=sid, op={"op": "newFile", "dir": folder, "name": "notes.txt"}, sudo=False).get("ok", 1) is None)
listing = q.call("files_list", id=sid, path=folder, sudo=False)["ok"]
check("the listing shows the file", [e["name"] for e in listing] == ["notes.txt"] and listing[0]["kind"] == "file", listing)

read = q.call("file_read", id=sid, path=folder + "/notes.txt", sudo=False)["ok"]
check("an empty file reads as empty text", read["text"] == "" and read["size"] == 0 and not read["binary"], read)
saved = q.call("file_write", id=sid, path=folder + "/notes.txt", text="hello\n", mtime=read["mtime"], sudo=False)
check("saving answers the new token", isinstance(saved.get("ok"), str), saved)
check("the saved text reads back", q.call("file_read", id=sid, path=folder + "/notes.txt", sudo=False)["ok"]["text"] == "hello\n")

local = os.path.join(work, "local", "big.bin")
with open(local, "wb") as f:
    f.write(os.urandom(1 << 20) * 64)
up = q.call("files_upload", timeout=120, id=sid, transferId="u1", localPaths=[local], remoteDir=folder, sudo=False, onEvent={"$channel": 1})
check("the upload answers null", up.get("ok", 1) is None, up)
events = q.channel(1)
check("the upload starts with its total", events and events[0] == {"event": "started", "data": {"total": 64 << 20}}, events[:1])
check("progress follows", all(e["event"] == "progress" for e in events[1:]), events)

down_dir = os.path.join(work, "local", "down")
os.makedirs(down_dir)
down = q.call("files_download", timeout=120, id=sid, transferId="d1", remotePaths=[folder + "/big.bin"], localDir=down_dir, sudo=False, onEvent={"$channel": 2})
check("the download answers null", down.get("ok", 1) is None, down)
check("the download is whole", open(os.path.join(down_dir, "big.bin"), "rb").read() == open(local, "rb").read())
check("the local conflict is found", q.call("files_local_conflicts", localDir=down_dir, names=["big.bin", "x"])["ok"] == ["big.bin"])

check("the folder is deleted", q.call("files_op", id=sid, op={"op": "delete", "paths": [folder]}, sudo=False).get("ok", 1) is None)

# A local save replaces a file whole; a FIFO (nobody reads it) is refused at once.
note = os.path.join(work, "local", "note.txt")
check("a local save answers null", q.call("save_text_file", path=note, text="one\n").get("ok", 1) is None)
check("the local save is whole", open(note).read() == "one\n")
fifo = os.path.join(work, "local", "pipe")
os.mkfifo(fifo)
refused = q.call("save_text_file", timeout=20, path=fifo, text="x")
check("a save onto a FIFO is refused", refused.get("error") == "Could not save " + fifo + ": Not a regular file.", refused)

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
