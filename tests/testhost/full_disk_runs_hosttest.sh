#!/usr/bin/env bash
# Runs and rewrites on a full disk, through quarn-ipc on the isolated test host with a sudo login
# (a sudo password). The folder each writes to is a small tmpfs, limited in size and in inodes,
# whose blocks are filled (inodes stay free, so files can still be made and stay short):
# - path references rewritten for quarn-nosudo's crontab and a cron.d file with /var/backups/quarn
#   full: both fail with "could not back up", the crontab and the file keep their text, and no
#   copy is left;
# - a backup plan run with its plan folder full after a run that went well: the run fails and the
#   plan's last run is unknown, never the previous success;
# - an archive downloaded while /tmp is too small for it: the download fails, saying that /tmp
#   is full, and leaves nothing in /tmp;
# - a deploy with its state folder full after a deploy that went well: the task says that the
#   state folder is full, and the app's last deploy is unknown, never the previous success.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" config Downloads <<'PY'
import os
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_fill as fill,
                        testhost_full_folder as full, testhost_root as root)

env = testhost_env()
work = os.environ["WORK"]
check = Checks()
downloads = os.path.join(work, "Downloads")
with open(os.path.join(work, "config", "user-dirs.dirs"), "w") as f:
    f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
q = QuarnIpc(os.path.join(work, "data"), env={"XDG_CONFIG_HOME": os.path.join(work, "config")})
sid = save_testhost_server(q, "sudo", env["QUARN_TESTHOST_SUDOPW_USER"], {"sudo": env["QUARN_TESTHOST_PASSWORD"]})
nosudo = env["QUARN_TESTHOST_NOSUDO_USER"]

# 1. Path references with /var/backups/quarn full.
old_node, new_node = "/opt/quarn/runtimes/node/20.18.0", "/opt/quarn/runtimes/node/22.11.0"
cron_file = "/etc/cron.d/quarn-full"
root(f"printf '%s\\n' '0 1 * * * {old_node}/bin/node /srv/a.js' '0 2 * * * true' | crontab -u {nosudo} -\n"
     f"printf '%s\\n' '0 3 * * * root {old_node}/bin/node /srv/b.js' > {cron_file}")
crontab = root(f"crontab -u {nosudo} -l")
cron_text = root(f"cat {cron_file}")
with full("/var/backups/quarn"):
    reply = q.call("rt_refs_rewrite", id=sid, oldPath=old_node, newPath=new_node, files=[cron_file],
                   cronUsers=[nosudo], timeout=120)
    answer = reply.get("ok", {})
    check("nothing is changed, both items could not be backed up",
          answer.get("changed") == [] and answer.get("failed") ==
          [[cron_file, "could not back up"], [f"crontab of {nosudo}", "could not back up"]], reply)
    left = root("find /var/backups/quarn -type f ! -name fill")
    check("no copy is left", left == "", left)
check("the user's crontab keeps its lines", root(f"crontab -u {nosudo} -l") == crontab, root(f"crontab -u {nosudo} -l"))
check("the cron.d file keeps its text", root(f"cat {cron_file}") == cron_text)

# 2. A backup plan run with its plan folder full, after a run that went well.
root("mkdir -p /srv/full-site && echo hi > /srv/full-site/index.html")
plan = {"id": q.call("backups_new_id")["ok"], "name": "Full site", "kind": "Folder", "target": "/srv/full-site",
        "frequency": "Daily", "hour": 4, "minute": 30, "weekday": 0, "keep": 2, "remote": ""}
check("the plan is saved", q.call("backups_save", id=sid, plan=plan).get("ok", "") is None)
with full(f"/var/backups/quarn/plans/{plan['id']}", fill=False):
    end = q.task_end(q.call("backups_run", id=sid, plan=plan)["ok"])
    statuses = q.call("backups_load", id=sid)["ok"]["statuses"]
    check("the first run goes well", end["exitCode"] == 0 and statuses.get(plan["id"], {}).get("status") == "ok",
          (end, statuses))
    fill(f"/var/backups/quarn/plans/{plan['id']}")
    end = q.task_end(q.call("backups_run", id=sid, plan=plan)["ok"])
    statuses = q.call("backups_load", id=sid)["ok"]["statuses"]
    check("the run on the full folder fails", end["exitCode"] != 0, end)
    check("its last run is unknown, not the success before it", plan["id"] not in statuses, statuses)

# 3. An archive larger than /tmp downloaded: nothing is left in /tmp.
root("head -c 1048576 /dev/urandom > /srv/full-site/noise")
task = q.call("backups_run", id=sid, plan=plan)["ok"]
check("a run with a 1 MiB file", q.task_end(task)["exitCode"] == 0, q.task_lines(task))
archive = q.call("backups_load", id=sid)["ok"]["statuses"][plan["id"]]["file"]
with full("/tmp", fill=False):
    reply = q.call("backups_download", id=sid, planId=plan["id"], path=archive, timeout=120)
    check("the download fails with the program's sentence, not cp's words", reply.get("error") ==
          "The archive was not downloaded: the server's temporary folder /tmp is full.", reply)
    left = root("ls -A /tmp")
    check("nothing is left in /tmp", left == "", left)
check("nothing reached the download folder", os.listdir(downloads) == [], os.listdir(downloads))

# 4. A deploy with its state folder full, after a deploy that went well.
root("""rm -rf /srv/full-repo /tmp/full-work && mkdir -p /srv/full-repo /var/www && chown www-data /srv/full-repo /var/www
su -s /bin/sh www-data -c 'git init -q --bare -b main /srv/full-repo/app.git && git clone -q /srv/full-repo/app.git /tmp/full-work 2>/dev/null &&
  cd /tmp/full-work && git -c user.name=Dev -c user.email=dev@example.com commit -q --allow-empty -m "Full commit" && git push -q origin HEAD:main'
rm -rf /tmp/full-work
""")
app = {"id": q.call("deploy_new_id")["ok"], "name": "Full app", "repo": "/srv/full-repo/app.git", "branch": "main",
       "path": "/var/www/full-app", "user": "www-data", "commands": "echo built", "autoDeploy": False}
check("the app is saved", q.call("deploy_save", id=sid, app=app).get("ok", "") is None)
state = f"/var/lib/quarn/deploy/{app['id']}"
with full("/var/lib/quarn/deploy", fill=False):
    task = q.call("deploy_run", id=sid, app=app)["ok"]
    end = q.task_end(task)
    statuses = q.call("deploy_load", id=sid)["ok"]["statuses"]
    check("the first deploy goes well", end["exitCode"] == 0 and statuses.get(app["id"], {}).get("status") == "ok",
          (q.task_lines(task), statuses))
    fill("/var/lib/quarn/deploy")
    task = q.call("deploy_run", id=sid, app=app)["ok"]
    end = q.task_end(task)
    lines = q.task_lines(task)
    check("the deploy on the full folder fails", end["exitCode"] != 0, end)
    check("it says that the state folder is full",
          f"The state folder {state} is full: the deploy did not run." in lines, lines)
    check("it shows nothing of the deploy before", not any(line.startswith("Deployed ") for line in lines), lines)
    statuses = q.call("deploy_load", id=sid)["ok"]["statuses"]
    check("the app's last deploy is unknown, not the success before it", app["id"] not in statuses, statuses)

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
