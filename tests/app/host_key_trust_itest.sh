#!/usr/bin/env bash
# Trusting a changed host key through quarn-ipc against the loopback test servers: a jump host
# whose own key changed (written out or under a hashed pattern) is named in the connect error,
# its new key is what the scan shows and what trusting writes, and the server behind it then
# connects; a server's own changed key under a hashed pattern is trusted away too. Last, a trust
# file on a full disk (a small tmpfs of this test's own mount namespace) never keeps a cut line.
set -euo pipefail
# The tmpfs is mounted in a mount namespace of its own: it goes with the test whatever happens.
exec unshare --mount bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" full <<'PY'
import base64, hashlib, hmac, os, subprocess
from ipc_driver import Checks, QuarnIpc, loopback_env

env = loopback_env()
work = os.environ["WORK"]
check = Checks()

host, port = env["QUARN_TEST_SSH_HOST"], int(env["QUARN_TEST_SSH_PORT"])
jump_port, user = int(env["QUARN_TEST_JUMP_PORT"]), env["QUARN_TEST_KEY_USER"]
field, jump_field = f"[{host}]:{port}", f"[{host}]:{jump_port}"
# The jump host and the target share the run's host keys.
with open(env["QUARN_TEST_SSH_HOST_KEY"]) as f:
    real_key = f.read().split()[1]
real_fingerprint = "SHA256:" + base64.b64encode(hashlib.sha256(base64.b64decode(real_key)).digest()).decode().rstrip("=") + " (ED25519)"
other_key = base64.b64encode(b"\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" + b"\x07" * 32).decode()


def hashed(host_field):
    salt = os.urandom(20)
    mac = hmac.new(salt, host_field.encode(), hashlib.sha1).digest()
    return f"|1|{base64.b64encode(salt).decode()}|{base64.b64encode(mac).decode()}"


def record(**extra):
    return dict({"id": "", "name": "loop", "host": host, "port": port, "username": user,
                 "authMethod": "SSH Private Key", "keyPath": env["QUARN_TEST_KEY"]}, **extra)


data = os.path.join(work, "data")
known_hosts = os.path.join(data, "known_hosts")
q = QuarnIpc(data)
direct = q.call("server_save", server=record(name="direct"), secrets={})["ok"]["id"]
behind = q.call("server_save", server=record(name="behind", jumpHost=f"{user}@{host}:{jump_port}"), secrets={})["ok"]["id"]

# Each case: the server, the entry whose key changed, and how that entry names its host.
cases = [
    ("the jump host's key changed", behind, jump_field, lambda f: f, {"kind": "hostKeyChanged", "jumpHost": host}),
    ("the jump host's key changed under a hashed pattern", behind, jump_field, hashed, {"kind": "hostKeyChanged", "jumpHost": host}),
    ("the server's key changed under a hashed pattern", direct, field, hashed, {"kind": "hostKeyChanged"}),
]
for name, sid, changed_field, pattern, error in cases:
    # The reinstalled host: its entry holds another key, next to a comment and an entry of
    # another host that stay.
    kept = f"# mine\nother.example ssh-ed25519 {real_key}\n"
    others = f"{field} ssh-ed25519 {real_key}\n" if changed_field != field else ""
    with open(known_hosts, "w") as f:
        f.write(kept + others + f"{pattern(changed_field)} ssh-ed25519 {other_key}\n")
    refused = q.call("server_connect", id=sid)
    check(f"{name}: server_connect names whose key changed", refused.get("error") == error, refused)
    server = q.call("servers_list")["ok"]
    tested = q.call("server_test", server=next(s for s in server if s["id"] == sid), secrets={})["ok"]
    check(f"{name}: server_test shows the new key of that host",
          tested["error"] == error and tested["hostKey"] == {"fingerprint": real_fingerprint, "knownHostsLine": f"{changed_field} ssh-ed25519 {real_key}"}, tested)
    scanned = q.call("host_key_scan", id=sid)["ok"]
    check(f"{name}: host_key_scan shows that host's new key",
          scanned == {"fingerprint": real_fingerprint, "knownHostsLine": f"{changed_field} ssh-ed25519 {real_key}"}, scanned)
    trusted = q.call("host_key_trust", id=sid, key=scanned)
    check(f"{name}: host_key_trust answers null", trusted.get("ok", 1) is None, trusted)
    check(f"{name}: host_key_trust replaces the changed entry, hashed or not, and keeps the rest",
          open(known_hosts).read() == kept + others + scanned["knownHostsLine"] + "\n", open(known_hosts).read())
    connected = q.call("server_connect", id=sid)
    check(f"{name}: the server connects after trusting", "ok" in connected, connected)
    q.call("server_disconnect", id=sid)

# A line of another host is refused for the server behind the jump host too.
foreign = q.call("host_key_trust", id=behind, key={"fingerprint": "x", "knownHostsLine": f"[{host}]:1 ssh-ed25519 {real_key}"})
check("host_key_trust refuses a line of neither the server nor its jump host",
      foreign.get("error") == "This host key does not belong to this server.", foreign)
q.close()

# The trust file on a disk that fills up during the append: the line goes in whole or not at all.
full = os.path.join(work, "full")
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=700", "quarn-full", full], check=True)
try:
    small = os.path.join(full, "data")
    q = QuarnIpc(small)
    sid = q.call("server_save", server=record(name="full"), secrets={})["ok"]["id"]
    small_hosts = os.path.join(small, "known_hosts")
    # One page but 40 bytes, so that the append's first bytes fit and the rest needs a new page.
    padding = "#" + "x" * (4096 - 42) + "\n"
    with open(small_hosts, "w") as f:
        f.write(padding)
    filler = os.path.join(full, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    os.close(fd)
    first = q.call("server_connect", id=sid)
    check("a connect on a full disk still connects", "ok" in first, first)
    check("a connect on a full disk leaves no cut line", open(small_hosts).read() == padding, open(small_hosts).read()[4000:])
    q.call("server_disconnect", id=sid)
    os.remove(filler)
    again = q.call("server_connect", id=sid)
    check("once there is room, the next connect learns the key", "ok" in again
          and open(small_hosts).read() == padding + f"{field} ssh-ed25519 {real_key}\n", again)
    q.close()
finally:
    subprocess.run(["umount", "-l", full])

check.finish()
PY
