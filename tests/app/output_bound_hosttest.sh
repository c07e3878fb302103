#!/usr/bin/env bash
# A server that prints without end, through quarn-ipc on the isolated test host: with `awk` made an
# endless `yes`, overview_metrics fails with the sentence of its bound; with /etc/os-release made to
# print without end (the fleet script sources it), the background collector's reading of the
# connected server fails with the same sentence. Each time the command is ended on the server and
# quarn-ipc's peak memory (VmHWM) stays under a stated bound; without a bound the first grew to
# 1.77 GB, the second to 4.1 GB within 45 s.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import time
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_root

check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)
sentence = "The server sent more than 4 MB; the command was stopped."


def no_yes_left():
    """Waits (up to 20 s) until no `yes` runs on the host."""
    return testhost_root("n=0; while pgrep -x yes >/dev/null; do n=$((n + 1)); [ $n -lt 200 ] || exit 0; "
                         "sleep 0.1; done; echo none").strip() == "none"


# The session and its first readings while the host is sound: the memory they take is no part of
# what the endless commands may add.
check("server_connect succeeds", "ok" in q.call("server_connect", id=sid))
check("overview_metrics answers", "ok" in q.call("overview_metrics", id=sid))
start = q.peak_mib()
print(f"quarn-ipc peak before: {start:.0f} MiB")
# 4 MB held at once, against 1.77 GB and 4.1 GB without a bound (measured: 5 MiB more).
bound = start + 50

# The metrics script prints the memory lines straight from awk; every other awk (the server-side
# stop's among them) is the real one.
awk = testhost_root("command -v awk").strip()
testhost_root(f"mv {awk} {awk}.quarn; printf '#!/bin/sh\\ncase \"$*\" in *MemTotal*) exec yes MEM ;; esac\\n"
              f"exec {awk}.quarn \"$@\"\\n' > {awk}; chmod 755 {awk}")
try:
    metrics = q.call("overview_metrics", id=sid, timeout=60)
    check("overview_metrics of an endless awk fails with the bound's sentence", metrics.get("error") == sentence,
          str(metrics)[:300])
    check("the endless awk is ended on the host", no_yes_left())
finally:
    testhost_root(f"mv {awk}.quarn {awk}")
peak = q.peak_mib()
check(f"quarn-ipc's peak stays under {bound:.0f} MiB (endless awk)", peak < bound, peak)

testhost_root("mv /etc/os-release /etc/os-release.quarn; echo 'yes OS' > /etc/os-release")
try:
    def failed_reading(m):
        return (m.get("event") == "fleet-update" and sid in m["payload"]
                and m["payload"][sid].get("error") == sentence)
    # The collector reads every connected server every 10 s, unasked.
    check("the fleet reading of an endless os-release fails with the bound's sentence",
          q.wait(failed_reading, timeout=60) is not None)
finally:
    testhost_root("rm /etc/os-release; mv /etc/os-release.quarn /etc/os-release")
check("the endless os-release reading is ended on the host", no_yes_left())
peak = q.peak_mib()
check(f"quarn-ipc's peak stays under {bound:.0f} MiB (endless os-release)", peak < bound, peak)
print(f"quarn-ipc peak after: {peak:.0f} MiB")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
