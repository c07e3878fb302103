#!/usr/bin/env bash
# A stop that outlasts its time limit is ended on the server, on the OpenRC kind of test host:
# Redis with its data folder full cannot save and refuses to exit, so its init script's
# `start-stop-daemon --stop --retry forever/TERM/1` never ends; db_service stop answers at its
# limit with the reason from Redis's log, and no start-stop-daemon is left running after it (one
# more was left per retry before).
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
daemons = "ps -eo args | grep -c '^[s]tart-stop-daemon' || true"

# A data folder of 64 KiB and a value of 1 MB: the save that a stop asks for fails, and Redis stays.
set_up = root("rc-service redis-server stop >/dev/null 2>&1; mount -t tmpfs -o size=64k,nr_inodes=64 quarn-full "
              "/var/lib/redis && chown redis:redis /var/lib/redis && rc-service redis-server start >/dev/null 2>&1 && "
              "head -c 1000000 /dev/urandom | redis-cli -x set quarn-big && echo ready")
check("Redis runs on a full data folder", set_up.strip().endswith("ready"), set_up)
try:
    reply = q.call("db_service", id=sid, engine="redis", action="stop", timeout=200)
    error = reply.get("error")
    message = error.get("message") if isinstance(error, dict) else error
    # The reason in words the user can act on: the time limit, and Redis's own account of it.
    check("the stop fails at its limit, with Redis's reason from its log",
          isinstance(message, str) and message.startswith("Stop failed: Redis did not stop within 120 s.\n"
                                                          "From its log /var/log/redis/redis-server.log:\n")
          and "No space left on device" in message and "Stopping redis-server:" not in message, reply)
    check("no start-stop-daemon is left on the server", root(daemons).strip() == "0",
          root("ps -eo pid,args | grep start-stop || true"))
finally:
    root("redis-cli config set save '' >/dev/null; redis-cli shutdown nosave >/dev/null 2>&1 || true; "
         "for i in $(seq 1 100); do pidof redis-server >/dev/null || break; sleep 0.1; done; "
         "rc-service redis-server zap >/dev/null 2>&1 || true; umount /var/lib/redis")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
