#!/usr/bin/env bash
# The fleet through quarn-ipc against the loopback test server: the background collector reads a
# connected, watched server (a snapshot with CPU, memory, disk and load after two cycles), its
# history answers, the overview commands answer, and the monitor stays quiet while the
# connection lives.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from ipc_driver import Checks, QuarnIpc, save_loopback_server

data = os.path.join(os.environ["WORK"], "data")
check = Checks()

q = QuarnIpc(data)
sid = save_loopback_server(q)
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
check("alerts_state keeps its declared key order", list(state) == ["rules", "firing"]
      and list(state["rules"][0]) == ["kind", "threshold", "minutes", "enabled"], state)
check("the monitor reports nothing while the connection lives",
      not q.events("connection-changed"))
status = q.close()
check("quarn-ipc ends cleanly with its loops", status == 0, status)
check.finish()
PY
