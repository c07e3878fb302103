#!/usr/bin/env bash
# Terminals and tunnels driven through quarn-ipc against the loopback test servers: remote
# shells (output bytes, exit codes, resize, disconnect, input order), a local shell, and Local, Remote and
# SOCKS tunnels with their refusals, run state, activity entries and auto-start on connect.
set -euo pipefail

command -v curl >/dev/null || { echo "FAIL: curl is missing"; exit 1; }
exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import base64, http.server, itertools, os, socket, subprocess, threading, time
from ipc_driver import Checks, QuarnIpc, loopback_env

env = loopback_env()
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
channel_ids = itertools.count(1)

def channel():
    return {"$channel": next(channel_ids)}

def output(ch):
    return q.channel_bytes(ch["$channel"])

def wait_output(ch, text, timeout=30):
    """True once the channel has sent `text`; False when it has not within `timeout` s."""
    end = time.time() + timeout
    while text not in output(ch):
        if time.time() > end or q.ended:
            print(f"{text!r} not in {output(ch)[-300:]!r}")
            return False
        q.drain(0.05)
    return True

def exit_message(ch, timeout=30):
    return q.wait(lambda m: m.get("channel") == ch["$channel"] and "message" in m, timeout)["message"]

def changes():
    return len(q.events("tunnels-changed"))

def server(q, name, port):
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TEST_SSH_HOST"], "port": int(port),
        "username": env["QUARN_TEST_KEY_USER"], "authMethod": "SSH Private Key",
        "keyPath": env["QUARN_TEST_KEY"]}, secrets={})["ok"]["id"]

def open_terminal(q, sid, cols=80, rows=24, **extra):
    out, done = channel(), channel()
    answer = q.call("terminal_open", serverId=sid, cols=cols, rows=rows, onOutput=out, onExit=done, **extra)
    return answer.get("ok"), out, done, answer

q = QuarnIpc(data)
sid = server(q, "loop", env["QUARN_TEST_SSH_PORT"])
other = server(q, "loop-two", env["QUARN_TEST_SSH_PORT"])
nofwd = server(q, "nofwd", env["QUARN_TEST_NOFWD_PORT"])

# ---- Remote terminals ----
tid, out, done, answer = open_terminal(q, sid, command="printf \x27\u00e9\x27; echo e >&2; exit 3")
check("terminal_open answers a 36-character id", isinstance(tid, str) and len(tid) == 36, answer)
exit_msg = exit_message(done)
check("the exit message carries the code", exit_msg == {"id": tid, "code": 3}, exit_msg)
wait_output(out, "e".encode())
got = output(out)
check("output and standard error arrive as raw bytes", "\xc3\xa9".encode("latin-1") in got and b"e\r\n" in got, got)
check("a finished terminal stays registered", q.call("terminal_cwd", id=tid) == {"id": q.next_id, "ok": None})
check("a write after the end does not say closed", q.call("terminal_write", id=tid, data="x").get("error") != "This terminal has closed.")

# The shell's last output comes before its end: the page writes the exit notice below it.
tid, out, done, _ = open_terminal(q, sid)
q.call("terminal_write", id=tid, data="echo last-words; exit\n")
exit_message(done)
mine = [m for m in q.seen if m.get("channel") in (out["$channel"], done["$channel"])]
end_at = next(i for i, m in enumerate(mine) if "message" in m)
before = b"".join(base64.b64decode(m["bytes"]) for m in mine[:end_at] if "bytes" in m)
check("the shell's last output comes before its exit message", b"\rlast-words\r\n" in before, f"before the end: {before[-160:]!r}")

tid, out, done, _ = open_terminal(q, sid, cols=0, rows=0)
q.call("terminal_write", id=tid, data="stty size; echo mark-$((40+2))\n")
wait_output(out, b"mark-42")
check("a size of 0 asks for 1 column and 1 row", b"1 1" in output(out), output(out)[-200:])
check("resize answers null", "ok" in q.call("terminal_resize", id=tid, cols=100, rows=30))
q.call("terminal_write", id=tid, data="stty size; echo size-$((1+1))\n")
wait_output(out, b"size-2")
check("the resize reaches the server", b"30 100" in output(out), output(out)[-200:])
for bad, key in (({"cols": -1, "rows": 1}, "cols"), ({"cols": 1, "rows": 1.5}, "rows")):
    answer = q.call("terminal_resize", id=tid, **bad)
    check(f"a bad {key} is refused by the argument decoding", answer.get("error", "").startswith(f"invalid args `{key}` for command `terminal_resize`"), answer)

kept, kept_out, kept_done, _ = open_terminal(q, other)
local = q.call("terminal_open_local", cols=80, rows=24, onOutput=channel(), onExit=channel())["ok"]
q.call("server_disconnect", id=sid)
gone = exit_message(done)
check("disconnecting ends the server\x27s terminal", gone["id"] == tid, gone)
check("the closed terminal is removed", q.call("terminal_write", id=tid, data="x").get("error") == "This terminal has closed.")
q.call("terminal_write", id=kept, data="echo still-$((2+2))\n")
check("another server\x27s terminal stays open", wait_output(kept_out, b"still-4"))
check("a local terminal stays open", "ok" in q.call("terminal_cwd", id=local))
check("closing answers null", "ok" in q.call("terminal_close", id=kept) and "ok" in q.call("terminal_close", id=kept))
check("a closed terminal reports its end", exit_message(kept_done)["id"] == kept)
q.call("terminal_close", id=local)
missing = q.call("terminal_open", serverId="gone", cols=80, rows=24, onOutput=channel(), onExit=channel())
check("a deleted server is refused", missing.get("error") == "This server is no longer in the library.", missing)

# ---- Local terminal ----
out, done = channel(), channel()
lid = q.call("terminal_open_local", cols=80, rows=24, onOutput=out, onExit=done)["ok"]
q.call("terminal_write", id=lid, data="sleep 4711 & echo local-$((3+4))\n")
check("the local shell runs commands", wait_output(out, b"local-7"))
q.call("terminal_resize", id=lid, cols=90, rows=0)
q.call("terminal_write", id=lid, data="stty size\n")
check("the local shell resizes (0 rows become 1)", wait_output(out, b"1 90"))
q.call("terminal_close", id=lid)
check("closing the local shell reports its end", exit_message(done)["id"] == lid)
def sleeping():
    return subprocess.run(["pgrep", "-f", "^sleep 4711$"], capture_output=True).returncode == 0
end = time.time() + 10
while sleeping() and time.time() < end:
    time.sleep(0.1)
check("no process of the local shell is left", not sleeping())

# ---- Input order ----
# Ten thousand small writes sent without waiting come back in the order sent: the back end runs
# one terminal's input in arrival order, however many writes are in flight.
tid, out, done, _ = open_terminal(q, other, command="stty raw -echo; printf ready; exec cat")
check("a terminal for the order check opens", wait_output(out, b"ready"))
writes = [q.send("terminal_write", id=tid, data=f"<{i}>") for i in range(10000)]
expected = b"".join(f"<{i}>".encode() for i in range(10000))
wait_output(out, b"<9999>", timeout=120)
echoed = output(out).split(b"ready", 1)[-1]
at = next((i for i, (a, b) in enumerate(zip(echoed, expected)) if a != b), min(len(echoed), len(expected)))
check("10,000 writes reach the server in the order sent", echoed == expected,
      f"first difference at byte {at}: {echoed[max(0, at - 20):at + 40]!r}")
q.wait(lambda m: m.get("id") == writes[-1], 60)
answers = {m["id"]: m for m in q.seen if "id" in m and "event" not in m}
check("every write answers null", all(answers.get(w, {}).get("ok", "missing") is None for w in writes))
q.call("terminal_close", id=tid)

# ---- Tunnels ----
def echo_server():
    """Answers everything a connection sent, once the client has half-closed."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen()
    def serve(c):
        received = b""
        while chunk := c.recv(65536):
            received += chunk
        c.sendall(b"echo:" + received)
        c.close()
    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]

def round_trip(port, payload):
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    c.sendall(payload)
    c.shutdown(socket.SHUT_WR)
    answer = b""
    while chunk := c.recv(65536):
        answer += chunk
    c.close()
    return answer

def free_port():
    return q.call("tunnel_free_port", **{"from": 20000})["ok"]

def tunnel(name, sid, kind, local=0, host="127.0.0.1", target=0, remote=0, auto=False, tid=""):
    return {"id": tid, "name": name, "serverId": sid, "kind": kind, "localPort": local,
            "targetHost": host, "targetPort": target, "remotePort": remote, "autoStart": auto}

def listed():
    return q.call("tunnels_list")["ok"]

echo_port = echo_server()
check("no tunnels at first", listed() == {"tunnels": [], "active": [], "busy": [], "errors": {}})
local_port = free_port()
before = changes()
saved = q.call("tunnel_save", tunnel=tunnel("db", sid, "Local", local_port, target=echo_port))
db = saved.get("ok", {})
check("tunnel_save answers the record with a new id", len(db.get("id", "")) == 36 and db["name"] == "db", saved)
payload = bytes(range(256)) * 400
check("a Local tunnel round-trips bytes with a half-close", round_trip(local_port, payload) == b"echo:" + payload)
state = listed()
check("the tunnel is listed as running", state["active"] == [db["id"]] and state["busy"] == [], state)
check("a start emits tunnels-changed twice (save also stops first)", changes() - before == 3, changes() - before)
entry = q.call("activity_list")["ok"][0]
check("the start is logged", entry["title"] == "Tunnel started: db" and entry["detail"] == f"localhost:{local_port} \u2192 127.0.0.1:{echo_port}"
      and entry["kind"] == "success" and entry["server"] == "loop", entry)
again = changes()
check("starting a running tunnel answers null", q.call("tunnel_start", id=db["id"]).get("ok", "x") is None)
check("and does nothing", changes() == again and q.call("activity_list")["ok"][0] == entry)
file_text = open(os.path.join(data, "tunnels.json")).read()
check("tunnels.json holds the record in order", file_text.startswith("[\n  {\n    \"id\": ") and "\"autoStart\": false\n  }\n]" in file_text, file_text)

taken = socket.socket()
taken.bind(("127.0.0.1", 0))
taken.listen()
taken_port = taken.getsockname()[1]
busy = q.call("tunnel_save", tunnel=tunnel("taken", sid, "Local", taken_port, target=echo_port))
check("a taken port gives the sentence", busy.get("error") == f"Port {taken_port} is already in use.", busy)
taken_id = [t["id"] for t in listed()["tunnels"] if t["name"] == "taken"][0]
check("the failure is kept in errors", listed()["errors"].get(taken_id) == f"Port {taken_port} is already in use.")
q.call("tunnel_delete", id=taken_id)

remote_port = free_port()
remote = q.call("tunnel_save", tunnel=tunnel("show", sid, "Remote", 0, target=echo_port, remote=remote_port))
check("a Remote tunnel starts", "ok" in remote, remote)
check("a Remote tunnel answers on the server\x27s loopback", round_trip(remote_port, b"far") == b"echo:far")
refused = q.call("tunnel_save", tunnel=tunnel("nofwd", nofwd, "Remote", 0, target=echo_port, remote=free_port() + 7))
check("a server without forwarding refuses Remote", refused.get("error", "").startswith("The server refused to listen on 127.0.0.1:")
      and refused["error"].endswith("(The request was rejected by the other party)"), refused)

class Hello(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"hello through socks")
    def log_message(self, *args):
        pass
web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hello)
threading.Thread(target=web.serve_forever, daemon=True).start()
socks_port = free_port()
check("a SOCKS tunnel starts", "ok" in q.call("tunnel_save", tunnel=tunnel("proxy", sid, "SOCKS", socks_port)))
curl = subprocess.run(["curl", "-s", "--max-time", "20", "--socks5-hostname", f"127.0.0.1:{socks_port}",
                       f"http://localhost:{web.server_address[1]}/"], capture_output=True, text=True)
check("curl works through the SOCKS tunnel", curl.stdout == "hello through socks", curl)
def socks_exchange(*sends):
    c = socket.create_connection(("127.0.0.1", socks_port), timeout=10)
    got = b""
    for data in sends:
        c.sendall(data)
        time.sleep(0.2)
    c.settimeout(5)
    try:
        while chunk := c.recv(100):
            got += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    c.close()
    return got
check("only user/password offered gives 05 FF", socks_exchange(b"\x05\x01\x02") == b"\x05\xff")
check("BIND gives 05 07", socks_exchange(b"\x05\x02\x02\x00", b"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50") == b"\x05\x00" + b"\x05\x07\x00\x01" + bytes(6))
check("a SOCKS4 client gets no reply", socks_exchange(b"\x04\x01\x00\x50\x7f\x00\x00\x01\x00") == b"")
closed = socket.socket(); closed.bind(("127.0.0.1", 0)); dead_port = closed.getsockname()[1]; closed.close()
check("an unreachable target gives 05 05", socks_exchange(b"\x05\x01\x00", b"\x05\x01\x00\x01\x7f\x00\x00\x01" + dead_port.to_bytes(2, "big")) == b"\x05\x00\x05\x05\x00\x01" + bytes(6))

# Stopping closes the port; the tunnel stays wanted only until stopped.
check("tunnel_stop answers null", q.call("tunnel_stop", id=db["id"]).get("ok", "x") is None)
try:
    socket.create_connection(("127.0.0.1", local_port), timeout=3).close()
    check("a stopped tunnel takes no connections", False)
except OSError:
    pass
check("the stop is logged", q.call("activity_list")["ok"][0]["title"] == "Tunnel stopped: db")
check("an unknown tunnel cannot start", q.call("tunnel_start", id="nope").get("error") == "That tunnel no longer exists.")

# Auto-start and wanted tunnels come back when their server connects.
auto_port = free_port()
auto = q.call("tunnel_save", tunnel=tunnel("auto", other, "Local", auto_port, target=echo_port, auto=True))["ok"]
q.call("tunnel_stop", id=auto["id"])
q.call("server_disconnect", id=sid)
time.sleep(1)
state = listed()
check("disconnecting stops the server\x27s tunnels", not any(t["serverId"] == sid and t["id"] in state["active"] for t in state["tunnels"]), state)
q.call("server_connect", id=sid)
q.call("server_connect", id=other)
end = time.time() + 20
names = lambda: {t["name"] for t in listed()["tunnels"] if t["id"] in listed()["active"]}
while names() != {"show", "proxy", "auto"} and time.time() < end:
    time.sleep(0.2)
check("wanted and autoStart tunnels start on connect; stopped ones do not", names() == {"show", "proxy", "auto"}, names())
check("the restarted Remote tunnel works", round_trip(remote_port, b"again") == b"echo:again")

web_port = web.server_address[1]
quick_answer = q.call("tunnel_open_local", serverId=sid, name="Web", port=web_port)
quick = quick_answer.get("ok") or {}
check("a quick tunnel is Local to 127.0.0.1 from the port + 10000 on", quick.get("kind") == "Local" and quick.get("targetHost") == "127.0.0.1"
      and quick.get("remotePort") == web_port and quick.get("name") == "Web" and quick.get("localPort", 0) >= min(web_port + 10000, 65535), quick_answer)
check("the same quick tunnel is answered twice", q.call("tunnel_open_local", serverId=sid, name="x", port=web_port).get("ok") == quick)
check("one quick tunnel is saved", sum(t["targetPort"] == web_port for t in listed()["tunnels"]) == 1)
quick_port = quick.get("localPort")
fetched = subprocess.run(["curl", "-s", "--max-time", "20", f"http://127.0.0.1:{quick_port}/"], capture_output=True, text=True)
check("a quick tunnel works", fetched.stdout == "hello through socks", fetched)

status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
