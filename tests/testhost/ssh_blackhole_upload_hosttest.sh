#!/usr/bin/env bash
# A dead link during an upload: the test host drops every packet of this machine (inside the guest,
# so nothing tells either end) while a large upload runs. The connection's loop must not hang in a
# socket write: its keepalive ends the session within about 60 s, saying so, the upload fails, and
# a files_list and an overview_metrics sent during the black-hole answer without waiting for the
# link to come back. Once the link is back the pages answer again. (On this veth link the kernel
# grows this machine's send buffer past what the upload has in flight, so the connection never
# waits in a write here; the loopback test KeepaliveEndsALinkThatStallsDuringAnUpload fixes a small
# send buffer to show that wait.)
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest

env = testhost_env()
me = env["QUARN_TESTHOST_LINK_ADDR"]
work = os.environ["WORK"]
check = Checks()
# quarn-ipc's standard error holds the line that says why a session ended.
errors = os.path.join(work, "ipc.err")
wrapper = os.path.join(work, "quarn-ipc")
with open(wrapper, "w") as f:
    f.write(f'#!/bin/sh\nexec "{os.environ["QUARN_BINARY_DIR"]}/tools/quarn-ipc" 2>>"{errors}"\n')
os.chmod(wrapper, 0o755)
# A link of about 2 Mbit/s, as over the Internet: the guest drops this machine's packets to sshd
# beyond 200 a second, so the connection's congestion window and send buffer stay small and the
# upload's bytes wait for room in the socket, as they do on a real link.
SLOW = f"INPUT -s {me} -p tcp --dport 22 -m hashlimit --hashlimit-above 200/second --hashlimit-burst 50 " \
       "--hashlimit-name quarn-slow -j DROP"
guest(f"iptables -I {SLOW}")
q = QuarnIpc(os.path.join(work, "data"), binary=wrapper)
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
check("the server answers", "ok" in q.call("files_list", id=sid, path="/root", sudo=False, timeout=60))

local = os.path.join(work, "big.bin")
with open(local, "wb") as f:
    f.truncate(4 * 1024 ** 3)
upload = q.send("files_upload", id=sid, transferId="bh", localPaths=[local], remoteDir="/root", sudo=False,
                onEvent={"$channel": 1})
arrived = 0
until = time.monotonic() + 90
while arrived <= 2 * 1024 * 1024 and time.monotonic() < until:
    arrived = int(guest("stat -c %s /root/*big.bin* 2>/dev/null | head -n 1").strip() or 0)
check("the upload is under way", arrived > 2 * 1024 * 1024, arrived)

DROP = f"iptables -I INPUT -s {me} -j DROP && iptables -I OUTPUT -d {me} -j DROP"
guest(DROP)
cut = time.monotonic()
print("this machine's send queue to the guest:", subprocess.run(
    ["ss", "-Htn", "state", "established", "dst", env["QUARN_TESTHOST_SSH_HOST"]], capture_output=True,
    text=True).stdout.strip(), flush=True)
listing = q.send("files_list", id=sid, path="/root", sudo=False)
metrics = q.send("overview_metrics", id=sid)
answered = {}
for name, request in (("upload", upload), ("files_list", listing), ("overview_metrics", metrics)):
    try:
        answered[name] = (q.reply(request, timeout=max(1, 150 - (time.monotonic() - cut))), time.monotonic() - cut)
    except TimeoutError:
        answered[name] = (None, None)
guest(f"iptables -D INPUT -s {me} -j DROP; iptables -D OUTPUT -d {me} -j DROP; iptables -D {SLOW}")
print({name: (round(at) if at else None) for name, (_, at) in answered.items()}, flush=True)

log = open(errors).read() if os.path.exists(errors) else ""
check("the keepalive ends the session, saying so", "ended: no answer to 3 keepalive probes" in log, log)
reply, at = answered["upload"]
check("the upload fails within about 60 s of the black-hole", reply is not None and "error" in reply
      and at < 80, (reply, at))
for name in ("files_list", "overview_metrics"):
    reply, at = answered[name]
    check(f"{name} sent during the black-hole answers while it lasts", reply is not None and at < 120, (reply, at))
check("once the link is back the pages answer",
      "ok" in q.call("files_list", id=sid, path="/root", sudo=False, timeout=120)
      and "ok" in q.call("overview_metrics", id=sid, timeout=120))
guest("rm -f /root/*big.bin*")
q.close()
check.finish()
PY
