#!/usr/bin/env bash
# The connect time limit ends a connection test and a connect to an address that does not answer
# with "No response from HOST:PORT (timed out)", directly and through a jump host: a loopback
# port whose accept queue is full drops every SYN (no SYN-ACK, as behind a firewall that drops
# packets), and a listener that accepts and never speaks stands for a silent server.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os, socket, time
from ipc_driver import Checks, QuarnIpc, loopback_env

env = loopback_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
# The shortest limit there is: the pool raises anything below it to 3 s.
q.call("settings_save", settings={"sshTimeoutSeconds": 3})

def listener(backlog):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s

silent = listener(4)
dropping = listener(0)
# Fills the queue of one: the kernel drops the SYNs of every later connect to that port.
filler = socket.create_connection(dropping.getsockname())

key_user = env["QUARN_TEST_KEY_USER"]
jump = {"username": key_user, "authMethod": "SSH Private Key", "keyPath": env["QUARN_TEST_KEY"],
        "jumpHost": f"{key_user}@127.0.0.1:{env['QUARN_TEST_JUMP_PORT']}"}
cases = [("no SYN-ACK", dropping, {}), ("a silent server", silent, {}),
         ("no SYN-ACK behind a jump host", dropping, jump),
         ("a silent server behind a jump host", silent, jump)]
for what, sock, extra in cases:
    port = sock.getsockname()[1]
    server = dict({"id": "", "name": "quiet", "host": "127.0.0.1", "port": port,
                   "username": "nobody", "authMethod": "SSH Agent"}, **extra)
    expected = {"kind": "unreachable", "message": f"No response from 127.0.0.1:{port} (timed out)"}
    # Without the limit the jump host's own connect ends the wait, after its kernel's SYN retries
    # (over two minutes): far beyond this bound, which a busy machine still keeps to.
    started = time.monotonic()
    tested = q.call("server_test", timeout=90, server=server, secrets={})
    took = time.monotonic() - started
    check(f"server_test to {what} ends at the limit with its sentence",
          tested.get("ok", {}).get("error") == expected and took < 30, (tested, took))
    saved = q.call("server_save", server=server, secrets={})["ok"]
    started = time.monotonic()
    connected = q.call("server_connect", timeout=90, id=saved["id"])
    took = time.monotonic() - started
    check(f"server_connect to {what} ends at the limit with its sentence",
          connected.get("error") == expected and took < 30, (connected, took))
q.close()
for sock in (filler, dropping, silent):
    sock.close()
check.finish()
PY
