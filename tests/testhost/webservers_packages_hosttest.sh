#!/usr/bin/env bash
# Updating and removing an engine's packages through quarn-ipc on the isolated test host: without
# a known candidate there is nothing to update, a stand-in OpenLiteSpeed owned by no package is
# not removed, and removing nginx as a task takes nginx with its other packages (nginx-common),
# keeps /etc/nginx and ends with the final message.
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
check = Checks()


def root(script):
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + env["QUARN_TESTHOST_SSH_HOST"], "sh", "-e"],
        input=script, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


root("""
mkdir -p /usr/local/lsws/bin
printf '#!/bin/sh\\necho "LiteSpeed/1.7.19 Open"\\n' > /usr/local/lsws/bin/openlitespeed
chmod 755 /usr/local/lsws/bin/openlitespeed
""")
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": env["QUARN_TESTHOST_SSH_HOST"],
    "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": env["QUARN_TESTHOST_NOPASSWD_USER"],
    "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]

detected = q.call("web_detect", id=sid, deep=False, timeout=120)["ok"]["info"]["engines"]
check("the stand-in is detected without a package", detected["ols"]["installed"] and detected["ols"]["package"] == "",
      detected.get("ols"))
check("after quick detections only, no update", q.call("web_upgrade", id=sid, engine="nginx").get("error")
      == "No update is available.")
check("a stand-in is not removed", q.call("web_uninstall", id=sid, engine="ols").get("error")
      == "OpenLiteSpeed was not installed by the package manager: no package owns its binary, so it has to be removed "
         "the way it was installed.")
check("an unknown engine", "unknown variant `iis`" in q.call("web_uninstall", id=sid, engine="iis").get("error", ""))


def installed():
    return root("dpkg-query -W -f='${db:Status-Abbrev} ${Package}\\n' 'nginx*' 'libnginx-mod-*' 2>/dev/null "
                "| awk '$1 ~ /^i/ {print $2}' | sort")


before = installed()
check("nginx and nginx-common are there", before.startswith("nginx\nnginx-common\n"), before)
task = q.call("web_uninstall", id=sid, engine="nginx", timeout=120)["ok"]
end = q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == task
             and m["payload"]["exitCode"] is not None, timeout=600)
log = "\n".join(line for u in q.events("task-update") if u["id"] == task for line in u["lines"])
check("the task ends 0", end["payload"]["exitCode"] == 0, log[-2000:])
check("it lists every installed package of nginx", "Removing packages: " + before.replace("\n", " ") in log, log[-2000:])
check("and ends with the final message", log.rstrip().endswith(
    "Nginx was removed. Configuration in /etc/nginx and all site files (document roots, logs) are kept."), log[-500:])
check("nothing of nginx is installed", installed() == "", installed())
check("its configuration stays", root("test -f /etc/nginx/nginx.conf && echo kept") == "kept\n")
check("the unit is gone from the running system", root("systemctl is-active nginx || true").strip() != "active")
q.close()
check.finish()
PY
