#!/usr/bin/env bash
# Twelve terminals on the test host, whose sshd allows ten session channels per connection
# (OpenSSH's default MaxSessions), beside the overview and the file listing of the same server:
# every terminal answers and the pages still get channels. Changes nothing on the host.
set -euo pipefail
# A known state: an earlier test on the slot may have changed the guest (its locale, its sshd).
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import itertools, os, time
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_root

check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)
check("the server's sshd keeps the default session limit",
      testhost_root("sshd -T | grep -i '^maxsessions'").strip() == "maxsessions 10")
channel_ids = itertools.count(1)

def wait_output(ch, text, timeout=60):
    end = time.time() + timeout
    while text not in q.channel_bytes(ch):
        if time.time() > end or q.ended:
            return False
        q.drain(0.05)
    return True

terminals = []
for n in range(12):
    out, done = next(channel_ids), next(channel_ids)
    answer = q.call("terminal_open", serverId=sid, cols=80, rows=24, onOutput={"$channel": out}, onExit={"$channel": done})
    check(f"terminal {n + 1} opens", "ok" in answer, answer)
    if "ok" in answer:
        terminals.append((answer["ok"], out))

for n, (tid, out) in enumerate(terminals):
    q.call("terminal_write", id=tid, data=f"echo term-$(({n} * 7))\n")
for n, (tid, out) in enumerate(terminals):
    check(f"terminal {n + 1} answers", wait_output(out, f"term-{n * 7}".encode()), q.channel_bytes(out)[-200:])

metrics = q.call("overview_metrics", id=sid)
check("the overview reads its figures beside twelve terminals", "ok" in metrics, metrics)
listing = q.call("files_list", id=sid, path="/etc", sudo=False)
check("the file listing works beside twelve terminals",
      "ok" in listing and any(e["name"] == "hostname" for e in listing["ok"]), str(listing)[:300])
# A thirteenth terminal and the pages once more, all at once.
out, done = next(channel_ids), next(channel_ids)
requests = [q.send("terminal_open", serverId=sid, cols=80, rows=24, onOutput={"$channel": out}, onExit={"$channel": done}),
            q.send("overview_metrics", id=sid), q.send("files_list", id=sid, path="/", sudo=False)]
replies = [q.reply(r) for r in requests]
check("a thirteenth terminal and the pages together", all("ok" in r for r in replies), replies)

for tid, _ in terminals:
    q.call("terminal_close", id=tid)
q.call("server_disconnect", id=sid)
check.poll("no session of the test's login is left on the host",
           lambda: testhost_root("pgrep -c -u quarn-nopw -x sshd || true").strip() == "0", 30)
q.close()
check.finish()
PY
