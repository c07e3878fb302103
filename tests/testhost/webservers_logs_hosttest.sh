#!/usr/bin/env bash
# Web-server logs through quarn-ipc on the isolated test host: nginx's access log followed while a
# request is made in the host, the stream stopped, the unit's journal read to its end, a missing
# file's error as a line, and "Choose a log." without a server.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import random
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def lines_on(channel):
    return [line for m in q.channel(channel) if m["event"] == "lines" for line in m["data"]]


def exit_of(channel, timeout=60):
    return q.wait(lambda m: m.get("channel") == channel and m["message"]["event"] == "exit", timeout)["message"]["data"]


# Following nginx's access log (readable by root only through sudo): a request made now arrives.
started = q.call("web_logs", id=sid, path="/var/log/nginx/access.log", lines=0, follow=True, onEvent={"$channel": 1})
stream = started.get("ok")
check("the log stream answers its id", isinstance(stream, str) and stream != "", started)
probe = "quarn-log-probe-%06d" % random.randrange(10**6)
# The follow may not have opened the log yet when the first request is logged: the request is
# made again until its line arrives.
arrived = False
for _ in range(30):
    root("curl -s -o /dev/null http://127.0.0.1/" + probe)
    try:
        q.wait(lambda m: m.get("channel") == 1 and any(probe in line for line in m["message"].get("data") or []), 2)
        arrived = True
        break
    except TimeoutError:
        pass
check("the request's line arrives", arrived, lines_on(1))
check("stream_stop answers null", q.call("stream_stop", id=stream).get("ok", "missing") is None)
check("the stopped stream ends with -2", exit_of(1) == -2)

# The unit's journal, not followed: the stream ends by itself with journalctl's status.
q.call("web_logs", id=sid, unit="nginx", lines=5, follow=False, onEvent={"$channel": 2})
check("the journal ends with status 0", exit_of(2) == 0, q.channel(2))
check("at most five lines", len(lines_on(2)) <= 5 and lines_on(2), lines_on(2))

# A missing file: tail's own error as a line and its status.
q.call("web_logs", id=sid, path="/var/log/nginx/missing.log", lines=10, follow=False, onEvent={"$channel": 3})
check("a missing file ends with status 1", exit_of(3) == 1, q.channel(3))
check("tail says why", any("missing.log" in line for line in lines_on(3)), lines_on(3))

check("neither a path nor a unit", q.call("web_logs", id="nope", path="relative.log", unit="", lines=10, follow=False,
                                          onEvent={"$channel": 4}).get("error") == "Choose a log.")
check("an unknown server", q.call("web_logs", id="nope", unit="nginx", lines=10, follow=False,
                                  onEvent={"$channel": 5}).get("error") == "This server is no longer in the library.")
q.close()
check.finish()
PY
