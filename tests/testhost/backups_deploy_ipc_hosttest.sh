#!/usr/bin/env bash
# Every backups and deploy command through quarn-ipc on the isolated test host, each with its own
# answer: new ids, the script preview (of a plan that breaks the rules, too), the presets, the
# listings, a saved plan run as a task, its archive downloaded into the download folder and the
# plan deleted with its archives; an app on a local repository saved, deployed, listed and
# deleted; git installed by its task; and the refusals before any connection.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" config Downloads <<'PY'
import os
import re
import subprocess
import tarfile
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
work = os.environ["WORK"]
check = Checks()


def root(script):
    """Runs a script on the host as root through its key login; its output."""
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + env["QUARN_TESTHOST_SSH_HOST"], "sh", "-e"],
        input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


downloads = os.path.join(work, "Downloads")
with open(os.path.join(work, "config", "user-dirs.dirs"), "w") as f:
    f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
q = QuarnIpc(os.path.join(work, "data"), env={"XDG_CONFIG_HOME": os.path.join(work, "config")})
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": env["QUARN_TESTHOST_SSH_HOST"],
    "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": env["QUARN_TESTHOST_NOPASSWD_USER"],
    "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


# Ids: eight lower-case hex digits, new each time.
for command in ("backups_new_id", "deploy_new_id"):
    ids = [q.call(command)["ok"] for _ in range(2)]
    check(f"{command} gives new ids", all(re.fullmatch("[0-9a-f]{8}", i) for i in ids) and ids[0] != ids[1], ids)

# Presets: five [name, commands] pairs.
presets = q.call("deploy_presets")["ok"]
check("five presets, each a name and commands", len(presets) == 5 and all(
    len(p) == 2 and all(isinstance(v, str) for v in p) for p in presets), presets)

# The preview is the job script, also of a plan the save refuses.
plan = {"id": q.call("backups_new_id")["ok"], "name": "Site files", "kind": "Folder", "target": "/srv/ipc-site",
        "frequency": "Daily", "hour": 4, "minute": 30, "weekday": 0, "keep": 2, "remote": ""}
broken = dict(plan, target="srv/relative")
preview = q.call("backups_script", plan=broken)
check("the preview of a plan that breaks a rule", "'srv/relative'" in preview.get("ok", ""), preview)
check("the save refuses that plan", q.call("backups_save", id=sid, plan=broken).get("error") ==
      "Enter the absolute path of the folder to back up.")
check("the save refuses a plan that cannot be read",
      "error" in q.call("backups_save", id=sid, plan=dict(plan, frequency="Monthly")))
check("an unknown server", q.call("backups_load", id="nope").get("error") == "This server is no longer in the library.")

# Saved, run as a task, listed with its archive.
root("rm -rf /srv/ipc-site && mkdir -p /srv/ipc-site && echo hi > /srv/ipc-site/index.html")
reply = q.call("backups_save", id=sid, plan=plan)
check("the save answers null", "ok" in reply and reply["ok"] is None, reply)
check("the job's crontab line", root("crontab -l").count(f"/usr/local/lib/quarn/backup-{plan['id']}.sh") == 1)
task = q.call("backups_run", id=sid, plan=plan)["ok"]
end = q.task_end(task)
check("the run's task ends well", end["exitCode"] == 0, end)
check("the task shows last.json", any('"status":"ok"' in line for line in q.task_lines(task)), q.task_lines(task))
listing = q.call("backups_load", id=sid)["ok"]
check("the listing's keys", list(listing) == ["plans", "statuses", "archives", "hasRclone", "complete", "canSudo"],
      list(listing))
check("the listing holds the plan", listing["plans"] == [plan], listing["plans"])
status = listing["statuses"][plan["id"]]
check("its status is ok", status["status"] == "ok", status)
archives = listing["archives"][plan["id"]]
check("its one archive", [a["path"] for a in archives] == [status["file"]], archives)

# Downloaded into the download folder; the server keeps no copy.
saved = q.call("backups_download", id=sid, planId=plan["id"], path=status["file"], timeout=120)
name = os.path.basename(status["file"])
check("the archive is saved in the download folder", saved.get("ok") == os.path.join(downloads, name), saved)
with tarfile.open(os.path.join(downloads, name)) as archive:
    check("the download holds the folder", sorted(archive.getnames()) == ["srv/ipc-site", "srv/ipc-site/index.html"])
check("no copy is left on the server", root("ls /tmp | grep -c quarn-dl- || true").strip() == "0")
check("a path outside the plan's folder is refused", q.call(
    "backups_download", id=sid, planId=plan["id"], path="/etc/shadow").get("error") == "That is not an archive of this plan.")

# Deleted with its archives.
reply = q.call("backups_delete", id=sid, plan=plan, removeArchives=True)
check("the delete answers null", "ok" in reply and reply["ok"] is None, reply)
check("the plan is gone from the server", root(
    f"crontab -l | grep -c {plan['id']} || true; ls /etc/quarn/backups /usr/local/lib/quarn; "
    f"test -e /var/backups/quarn/plans/{plan['id']} || echo no-folder") == "0\n/etc/quarn/backups:\n\n/usr/local/lib/quarn:\nno-folder\n")

# An app on a local repository that belongs to its user: saved, deployed, listed, deleted.
root("""rm -rf /srv/ipc-repo /srv/ipc-work /var/www/ipc-app && mkdir -p /srv/ipc-repo /var/www
chown www-data /srv/ipc-repo /var/www
su -s /bin/sh www-data -c 'git init -q --bare -b main /srv/ipc-repo/app.git && git clone -q /srv/ipc-repo/app.git /tmp/ipc-work 2>/dev/null &&
  cd /tmp/ipc-work && git -c user.name=Dev -c user.email=dev@example.com commit -q --allow-empty -m "IPC commit" && git push -q origin HEAD:main'
""")
app = {"id": q.call("deploy_new_id")["ok"], "name": "IPC app", "repo": "/srv/ipc-repo/app.git", "branch": "main",
       "path": "/var/www/ipc-app", "user": "www-data", "commands": "echo built", "autoDeploy": False}
check("the deploy save refuses a bad app", q.call("deploy_save", id=sid, app=dict(app, path="/")).get("error") ==
      "Enter the absolute folder to deploy into, such as /var/www/app.")
reply = q.call("deploy_save", id=sid, app=app)
check("the deploy save answers null", "ok" in reply and reply["ok"] is None, reply)
task = q.call("deploy_run", id=sid, app=app)["ok"]
end = q.task_end(task)
check("the deploy's task ends well", end["exitCode"] == 0, q.task_lines(task))
check("it deployed the commit", any(line.startswith("Deployed ") and line.endswith(": IPC commit")
                                    for line in q.task_lines(task)), q.task_lines(task))
deployed = q.call("deploy_load", id=sid)["ok"]
check("the listing holds the app", deployed["apps"] == [app], deployed["apps"])
check("its deploy is ok", deployed["statuses"][app["id"]]["status"] == "ok", deployed["statuses"])
check("the deploy delete refuses a bad id", q.call("deploy_delete", id=sid, app=dict(app, id="../x")).get("error") == "Invalid app.")
reply = q.call("deploy_delete", id=sid, app=app)
check("the deploy delete answers null", "ok" in reply and reply["ok"] is None, reply)
check("the app is gone, its checkout kept", root(
    f"ls /etc/quarn/deploy; test -d /var/www/ipc-app/.git && echo kept") == "kept\n")

# git installed again by its task.
root("dpkg -r git >/dev/null 2>&1")
check("the listing sees git gone", q.call("deploy_load", id=sid)["ok"]["hasGit"] is False)
task = q.call("deploy_install_git", id=sid)["ok"]
end = q.task_end(task, 600)
check("the install task ends well", end["exitCode"] == 0, q.task_lines(task)[-5:])
check("git is back", q.call("deploy_load", id=sid)["ok"]["hasGit"] is True)
q.close()
check.finish()
PY
