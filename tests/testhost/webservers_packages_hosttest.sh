#!/usr/bin/env bash
# Installing, updating and removing an engine's packages through quarn-ipc on the isolated test
# host: without a known candidate there is nothing to update, a stand-in OpenLiteSpeed owned by no
# package is not removed, and removing nginx as a task takes nginx with its other packages (nginx-common),
# keeps /etc/nginx and ends with the final message; nginx is installed again through the apt
# proxy, and Apache, installed while nginx holds port 80, is neither started nor enabled; an
# install cancelled while its temporary policy-rc.d is in place still removes it.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


root("""
mkdir -p /usr/local/lsws/bin
printf '#!/bin/sh\\necho "LiteSpeed/1.7.19 Open"\\n' > /usr/local/lsws/bin/openlitespeed
chmod 755 /usr/local/lsws/bin/openlitespeed
""")
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)

detected = q.call("web_detect", id=sid, deep=False, timeout=120)["ok"]["info"]["engines"]
check("the stand-in is detected without a package", detected["ols"]["installed"] and detected["ols"]["package"] == "",
      detected.get("ols"))
check("after quick detections only, no update", q.call("web_upgrade", id=sid, engine="nginx").get("error")
      == "No update is available.")
check("a stand-in is not removed", q.call("web_uninstall", id=sid, engine="ols").get("error")
      == "OpenLiteSpeed was not installed by the package manager: no package owns its binary, so it has to be removed "
         "the way it was installed.")
check("an unknown engine", "unknown variant `iis`" in q.call("web_uninstall", id=sid, engine="iis").get("error", ""))


def run_task(command, engine):
    reply = q.call(command, id=sid, engine=engine, timeout=120)
    if not check(f"{command} {engine} starts a task", "ok" in reply, reply):
        check.finish()
    task = reply["ok"]
    return q.task_end(task, 900)["exitCode"], "\n".join(q.task_lines(task))


def unit(name):
    return root(f"systemctl is-active {name} || true; systemctl is-enabled {name} || true").split()


# An update: nginx taken back to the older version the archive still offers (bookworm beside
# bookworm-security), then a deep detection finds the candidate and web_upgrade installs it.
versions = root("apt-get update -qq >/dev/null 2>&1; apt-cache madison nginx | awk '{print $3}' | sort -u -V").split()
check("the archive offers two nginx versions", len(versions) >= 2, versions)
if len(versions) >= 2:
    old, new = versions[0], versions[-1]
    root(f"DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --allow-downgrades nginx={old} nginx-common={old} "
         ">/dev/null 2>&1")
    engine = q.call("web_detect", id=sid, deep=True, timeout=300)["ok"]["info"]["engines"]["nginx"]
    check("a deep detection shows the candidate", (engine["installedVersion"], engine["candidateVersion"],
                                                    engine["updateAvailable"]) == (old, new, True), engine)
    code, log = run_task("web_upgrade", "nginx")
    titles = [t["title"] for t in q.call("tasks_list")["ok"] if t["kind"] == "Update"]
    check("the task is named after the version", titles == [f"Update Nginx to {new}"], titles)
    check("the update ends 0 and names the packages", code == 0 and "Upgrading: nginx nginx-common" in log, log[-1500:])
    check("the new version is installed", root("dpkg-query -W -f='${Version}' nginx") == new)
    check("nginx runs", unit("nginx")[0] == "active")


def installed():
    return root("dpkg-query -W -f='${db:Status-Abbrev} ${Package}\\n' 'nginx*' 'libnginx-mod-*' 2>/dev/null "
                "| awk '$1 ~ /^i/ {print $2}' | sort")


before = installed()
check("nginx and nginx-common are there", before.startswith("nginx\nnginx-common\n"), before)
code, log = run_task("web_uninstall", "nginx")
check("the task ends 0", code == 0, log[-2000:])
check("it lists every installed package of nginx", "Removing packages: " + before.replace("\n", " ") in log, log[-2000:])
check("and ends with the final message", log.rstrip().endswith(
    "Nginx was removed. Configuration in /etc/nginx and all site files (document roots, logs) are kept."), log[-500:])
check("nothing of nginx is installed", installed() == "", installed())
check("its configuration stays", root("test -f /etc/nginx/nginx.conf && echo kept") == "kept\n")
check("the unit is gone from the running system", root("systemctl is-active nginx || true").strip() != "active")

# Back again through the apt proxy: running and enabled.
code, log = run_task("web_install", "nginx")
check("the install ends 0 with the success line", code == 0 and log.rstrip().endswith(
    "Nginx is installed and running (service nginx)."), log[-2000:])
check("nginx runs and starts on boot", unit("nginx") == ["active", "enabled"], unit("nginx"))

# Apache while nginx holds port 80: installed, neither started nor enabled, no policy left behind;
# a policy of the server's own is left as it was.
code, log = run_task("web_uninstall", "apache")
check("Apache removed", code == 0 and "Apache was removed. Configuration in /etc/apache2" in log, log[-1000:])
root("printf '#!/bin/sh\\n# the admin keeps this one\\nexit 101\\n' > /usr/sbin/policy-rc.d; chmod 755 /usr/sbin/policy-rc.d")
own = root("sha256sum /usr/sbin/policy-rc.d")
code, log = run_task("web_install", "apache")
lines = [line for line in log.splitlines() if line.startswith(("NOTE:", "WARNING:"))]
check("a NOTE and three warnings", code == 0 and lines == [
    "NOTE: port 80 is already in use by nginx. Apache will be installed but not started.",
    "WARNING: Apache is installed, but port 80 is in use by nginx.",
    "WARNING: it was NOT started and is NOT enabled on boot, so nginx keeps serving.",
    "WARNING: stop nginx (or change the listen port of one of them), then start Apache."], log[-2000:])
check("Apache neither running nor enabled", unit("apache2") == ["inactive", "disabled"], unit("apache2"))
check("the server's own policy is untouched", root("sha256sum /usr/sbin/policy-rc.d") == own)
root("rm /usr/sbin/policy-rc.d")
code, log = run_task("web_uninstall", "apache")
code, log = run_task("web_install", "apache")
check("again without a policy of its own", code == 0 and "WARNING: it was NOT started" in log, log[-1000:])
check("no policy is left behind", root("test -e /usr/sbin/policy-rc.d || echo none") == "none\n")
check("nginx keeps serving", root("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/") == "200")

# Cancelled while the temporary policy is in place: the task's shell still removes it.
code, log = run_task("web_uninstall", "apache")
task = q.call("web_install", id=sid, engine="apache", timeout=120)["ok"]
q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == task
       and any(line.startswith("NOTE:") for line in m["payload"]["lines"]), timeout=300)


def policy():
    return root("test -e /usr/sbin/policy-rc.d && echo there || echo none").strip()


def poll(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        pass
    return condition()


check("the temporary policy is written", poll(lambda: policy() == "there"))
q.call("task_cancel", id=task)
q.task_end(task, 300)
check("a cancelled install leaves no policy behind", poll(lambda: policy() == "none"), policy())
check("the install was stopped part-way, so the trap removed it", poll(
    lambda: root("pgrep -x apt-get >/dev/null || pgrep -x dpkg >/dev/null || echo idle").strip() == "idle")
      and root("dpkg-query -W -f='${db:Status-Abbrev}' apache2 2>/dev/null || true").strip() != "ii",
      root("dpkg-query -W -f='${db:Status-Abbrev}' apache2 2>/dev/null || true"))
q.close()
check.finish()
PY
