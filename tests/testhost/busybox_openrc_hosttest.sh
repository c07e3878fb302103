#!/usr/bin/env bash
# The features whose servers may run BusyBox's tools and OpenRC, through quarn-ipc on the OpenRC
# kind of test host (BusyBox first on every PATH and as the login shell, OpenRC as init, no
# systemd): saves over existing files keep owner and mode (web-server configuration, logrotate
# rules), backup and deploy status lines keep their line breaks as blanks, and the reboot wait
# sees the new boot; and the read and change paths of files, fleet and overview, users, cron,
# services and fail2ban through OpenRC, processes, logs, the firewall state and the quick
# actions' state. One boot of that kind for the whole test (with-slot gives a fresh one); the
# groups run in sequence on it.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, testhost_ssh, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
nopw = save_testhost_server(q, "nopw", env["QUARN_TESTHOST_NOPASSWD_USER"], {})
started = time.monotonic()


def group(name):
    print(f"== {name} ({time.monotonic() - started:.0f} s)", flush=True)


group("the host is of the OpenRC and BusyBox kind")
kind = root("for t in chmod ps tr; do readlink -f \"$(command -v $t)\"; done; "
            "sudo -n sh -c 'readlink -f \"$(command -v stat)\"'; "
            "command -v systemctl || echo no-systemctl; cat /proc/1/comm; rc-service --version | head -n 1")
check("BusyBox's tools first for root and for sudo, no systemd, OpenRC running",
      kind.split("\n")[:6] == ["/usr/bin/busybox"] * 4 + ["no-systemctl", "init"] and "OpenRC" in kind, kind)

group("saves over existing files keep owner and mode")
site = "/etc/nginx/conf.d/bb.conf"
root(f"printf 'server {{ listen 8181; }}\\n' > {site} && chown www-data:adm {site} && chmod 640 {site}")
saved = q.call("web_file_save", id=sid, path=site, engine="nginx", text="server { listen 8182; }\n", timeout=120)
result = saved.get("ok", {})
check("an nginx file saved over the old one, tested and reloaded through OpenRC",
      (result.get("transportOk"), result.get("testOk"), result.get("reload"), result.get("succeeded")) ==
      (True, True, "ok", True), saved)
check("it holds the new text with its owner and mode",
      root(f"cat {site}; stat -c '%U:%G %a' {site}") == "server { listen 8182; }\nwww-data:adm 640\n")
# The reload signals nginx and returns: its master rebinds a moment later.
check("nginx listens on the new port", root("for i in $(seq 1 100); do netstat -ltn | grep -q ':8182 ' && break; "
                                            "sleep 0.1; done; netstat -ltn | grep -c ':8182 ' || true").strip() == "1")

rule = "/etc/logrotate.d/bb-app"
root(f"mkdir -p /srv/bb && touch /srv/bb/app.log && printf '/srv/bb/*.log {{\\n  daily\\n}}\\n' > {rule} && chown root:adm {rule}")
text = "/srv/bb/*.log {\n  weekly\n  rotate 4\n}\n"
saved = q.call("logs_rule_save", id=sid, path=rule, text=text, hasLogrotate=True, timeout=60)
check("a logrotate rule saved over the old one", "ok" in saved, saved)
check("it keeps its group", root(f"cat {rule}; stat -c '%U:%G %a' {rule}") == text + "root:adm 644\n")

group("backup and deploy status lines")
plan = {"id": q.call("backups_new_id")["ok"], "name": "Gone", "kind": "Folder", "target": "/srv/bb-missing",
        "frequency": "Daily", "hour": 4, "minute": 30, "weekday": 0, "keep": 2, "remote": ""}
check("a plan of a missing folder is saved", q.call("backups_save", id=sid, plan=plan).get("ok", 1) is None)
end = q.task_end(q.call("backups_run", id=sid, plan=plan)["ok"])
check("its run fails", end["exitCode"] != 0, end)
status = q.call("backups_load", id=sid)["ok"]["statuses"].get(plan["id"], {})
check("the status has BusyBox tar's words, its line breaks as blanks",
      status.get("status") == "failed" and "bb-missing" in status.get("error", "") and "]" not in status["error"], status)
check("the plan is deleted", q.call("backups_delete", id=sid, plan=plan, removeArchives=True).get("ok", 1) is None)

root("""rm -rf /srv/bb-repo /tmp/bb-work /var/www/bb-app && mkdir -p /srv/bb-repo /var/www
chown www-data /srv/bb-repo /var/www
su -s /bin/sh www-data -c 'git init -q --bare -b main /srv/bb-repo/app.git && git clone -q /srv/bb-repo/app.git /tmp/bb-work 2>/dev/null &&
  cd /tmp/bb-work && git -c user.name=Dev -c user.email=dev@example.com commit -q --allow-empty -m "First \\"quoted\\" commit" &&
  git push -q origin HEAD:main'
""")
app = {"id": q.call("deploy_new_id")["ok"], "name": "BB app", "repo": "/srv/bb-repo/app.git", "branch": "main",
       "path": "/var/www/bb-app", "user": "www-data", "commands": "echo built\necho one >&2; echo two >&2; exit 3",
       "autoDeploy": False}
check("the app is saved", q.call("deploy_save", id=sid, app=app).get("ok", 1) is None)
end = q.task_end(q.call("deploy_run", id=sid, app=app)["ok"])
check("its deploy fails in the build commands", end["exitCode"] != 0, q.task_lines(end["id"]))
status = q.call("deploy_load", id=sid)["ok"]["statuses"].get(app["id"], {})
check("the status line reads, the commit's quotes and the log's line breaks made blanks",
      status.get("status") == "failed" and "one two" in status.get("error", "") and "]" not in status["error"]
      and status.get("message") == "First 'quoted' commit", status)
check("the app is deleted", q.call("deploy_delete", id=sid, app=app).get("ok", 1) is None)

group("files: the listing's BusyBox branch and file operations")
root("rm -rf /srv/bb-files && mkdir -p /srv/bb-files/sub && printf abc > /srv/bb-files/a.txt && "
     "ln -s a.txt /srv/bb-files/link && chown www-data:adm /srv/bb-files/a.txt && chmod 640 /srv/bb-files/a.txt")
listing = q.call("files_list", id=sid, path="/srv/bb-files", sudo=False).get("ok", [])
entries = {e["name"]: e for e in listing}
check("the listing holds the file, the folder and the link", sorted(entries) == ["a.txt", "link", "sub"], listing)
a = entries.get("a.txt", {})
check("with size, mode, owner and group", (a.get("kind"), a.get("size"), a.get("octal"), a.get("user"), a.get("group")) ==
      ("file", 3, "640", "www-data", "adm"), a)
check("the link's target", entries.get("link", {}).get("linkTarget") == "a.txt", entries.get("link"))
for what, op in (("renamed", {"op": "rename", "dir": "/srv/bb-files", "from": "a.txt", "to": "b.txt"}),
                 ("its mode changed", {"op": "chmod", "paths": ["/srv/bb-files/b.txt"], "octal": "600", "recursive": False}),
                 ("compressed", {"op": "compress", "dir": "/srv/bb-files", "names": ["b.txt", "sub"],
                                 "archiveName": "bb.tar.gz", "format": ".tar.gz"}),
                 ("deleted", {"op": "delete", "paths": ["/srv/bb-files/b.txt"]})):
    reply = q.call("files_op", id=sid, op=op, sudo=False)
    check(f"a file is {what}", reply.get("ok", 1) is None, reply)
done = root("cd /srv/bb-files && ls && tar -tzf bb.tar.gz | sed 's|^\\./||' | sort")
check("the operations' results", done == "bb.tar.gz\nlink\nsub\nb.txt\nsub/\n", done)

group("fleet and overview readings")
check("fleet_watch answers null", q.call("fleet_watch", ids=[sid]).get("ok", 1) is None)
check("the server connects", "ok" in q.call("server_connect", id=sid))
snapshot = q.wait(lambda m: m.get("event") == "fleet-update" and sid in m["payload"]
                  and m["payload"][sid]["latest"] is not None, 60)["payload"][sid]
latest = snapshot["latest"]
check("the fleet snapshot reads CPU, memory, disk and load",
      0 <= latest["cpu"] <= 100 and latest["mem"] > 0 and latest["disk"] > 0
      and snapshot["memTotal"] > 0 and snapshot["error"] is None, snapshot)
info = q.call("overview_info", id=sid).get("ok", {})
check("the overview names OpenRC", info.get("initSystem") == "OpenRC / SysV" and info.get("hostname"), info)
metrics = q.call("overview_metrics", id=sid).get("ok", {})
check("the overview's metrics", metrics.get("memTotal", 0) > 0, metrics)
units = dict(q.call("overview_services", id=sid).get("ok", {}).get("units", []))
check("the service tiles from /etc/init.d and rc-service status",
      (units.get("nginx"), units.get("mariadb"), units.get("redis-server")) == ("active", "inactive", "inactive"), units)

group("users: overview and create")
users = q.call("users_load", id=sid).get("ok", {})
names = [u["name"] for u in users.get("directory", {}).get("users", [])]
check("the overview lists the test logins", {"quarn-pw", "quarn-key"} <= set(names), names)
bob = {"name": "bob", "fullName": "Bob Box", "shell": "/opt/busybox/bin/sh", "createHome": True,
       "password": "", "keys": "", "admin": True, "groups": []}
created = q.call("users_create", id=sid, user=bob)
check("a user is created, an administrator", created.get("ok") == {"warnings": []}, created)
check("with home, shell, full name and the sudo group",
      root("getent passwd bob | cut -d: -f5-7; id -nG bob | tr ' ' '\\n' | grep -x sudo") ==
      "Bob Box:/home/bob:/opt/busybox/bin/sh\nsudo\n")

group("cron: read and edit")
header = q.call("cron_header", id=sid).get("ok", {})
check("the header: no systemd, no cron unit to start", header.get("hasSystemd") is False and header.get("serviceUnit") == "",
      header)
check("without a unit there is nothing to start",
      q.call("cron_start_service", id=sid).get("error") == "No cron service unit was found.")
read = q.call("cron_read", id=sid, target={"kind": "mine"}).get("ok", {})
check("root's crontab reads", "text" in read, read)
edited = q.call("cron_edit", id=sid, target={"kind": "mine"}, expected=read.get("text", ""),
                edit={"op": "add", "expression": "15 3 * * *", "command": "echo bb-cron"}).get("ok", {})
check("a job is added", "15 3 * * * echo bb-cron" in edited.get("text", ""), edited)
check("crontab holds it", "15 3 * * * echo bb-cron" in root("crontab -l"))

group("services through OpenRC")
listing = q.call("services_list", id=nopw).get("ok", {})
check("the services page says it needs systemd and names OpenRC",
      listing == {"kind": "unsupported", "init": "OpenRC (init)"}, listing)
for action, word in (("start", "started"), ("stop", "stopped")):
    reply = q.call("db_service", id=sid, engine="redis", action=action, timeout=120)
    check(f"Redis {word} through rc-service", reply.get("ok") == f"Redis {word}.", reply)
    check(f"rc-service sees it {word}", (root("rc-service redis-server status >/dev/null 2>&1 && echo up || echo down")
                                        == ("up\n" if action == "start" else "down\n")))
for action, word in (("enable", "enabled on boot"), ("disable", "disabled on boot")):
    reply = q.call("db_service", id=sid, engine="redis", action=action, timeout=120)
    check(f"Redis {word} through rc-update", reply.get("ok") == f"Redis {word}.", reply)
check("rc-update has it no more", "redis-server" not in root("rc-update show default"))
reply = q.call("web_service", id=sid, engine="nginx", action="reload", timeout=120)
check("nginx reloaded through OpenRC", "ok" in reply, reply)

group("fail2ban installed and started through OpenRC")
task = q.call("quick_fail2ban_install", id=sid).get("ok")
end = q.task_end(task) if task else {}
check("the install's task ends well, its OpenRC branch starting the jail",
      end.get("exitCode") == 0 and any("Status for the jail: sshd" in line for line in q.task_lines(task)),
      q.task_lines(task)[-8:] if task else end)
check("rc-update has it in the default runlevel", "fail2ban" in root("rc-update show default"))
root("rc-service fail2ban stop >/dev/null 2>&1")
check("quick_state sees it stopped", q.call("quick_state", id=sid)["ok"]["state"]["fail2ban"]["active"] is False)
check("the start brings it back through rc-service", q.call("quick_fail2ban_start", id=sid, timeout=90).get("ok", 1) is None)
check("quick_state sees it running", q.call("quick_state", id=sid)["ok"]["state"]["fail2ban"]["active"] is True)

group("processes")
# The listing needs procps's ps (its columns and -p); BusyBox's ps, first on the PATH here, refuses
# them, so procps's own at /usr/bin/ps lists. Without procps the page says so in its own sentence
# rather than with ps's usage text or a server without processes.
procs = q.call("processes_list", id=sid)
check("BusyBox's ps first on the PATH, procps's behind it: the listing has sshd and nginx",
      {"sshd", "nginx"} <= {p["name"] for p in procs.get("ok", {}).get("procs", [])}, procs)
root("mv /usr/bin/ps /usr/bin/ps.aside")
procs = q.call("processes_list", id=sid)
root("mv /usr/bin/ps.aside /usr/bin/ps")
check("without procps the listing says the server needs it",
      procs.get("error") == "This server's ps (BusyBox's) cannot list processes with their users, memory and "
                            "run times. Install procps to see them here.", procs)
# A process that ignores TERM still runs after the signal: judged by /proc, not by ps -p.
stubborn = root("setsid sh -c 'trap \"\" TERM; while :; do sleep 1; done' >/dev/null 2>&1 < /dev/null & echo $!").strip()
ticks = root(f"awk '{{ sub(/^.*\\) /, \"\"); print $20 }}' /proc/{stubborn}/stat").strip()
reply = q.call("process_signal", id=sid, pid=int(stubborn), startTicks=ticks, signal="TERM", user="root",
               name="sh", timeout=60)
check("TERM to a process that ignores it answers that it still runs",
      reply.get("ok", {}).get("title") == "Still running", reply)
detail = q.call("process_detail", id=sid, pid=int(stubborn), user="root").get("ok", {})
by_ps = root(f"ps -o lstart= -p {stubborn} 2>/dev/null || true").strip()
check("its detail has its start time and parent from /proc",
      detail.get("started", "").count(":") == 2 and detail.get("started", "")[-4:].isdigit()
      and detail.get("parent", "").endswith("(PID 1)") and not by_ps, detail)
reply = q.call("process_signal", id=sid, pid=int(stubborn), startTicks=ticks, signal="KILL", user="root",
               name="sh", timeout=60)
check("KILL ends it, and that is seen", reply.get("ok", {}).get("title") == "Process killed"
      and root(f"test -e /proc/{stubborn} && echo there || echo gone") == "gone\n", reply)
root("ln -s /usr/bin/ps /opt/busybox/bin/ps.procps && mv /opt/busybox/bin/ps.procps /opt/busybox/bin/ps")
procs = q.call("processes_list", id=sid).get("ok", {})
check("with procps's ps first it lists sshd and nginx",
      {"sshd", "nginx"} <= {p["name"] for p in procs.get("procs", [])} and procs.get("threadTotal", 0) > 0, procs)
root("ln -sf /usr/bin/busybox /opt/busybox/bin/ps")

group("quick actions: disk clean-up with BusyBox's find")
root("dd if=/dev/zero of=/var/log/bb-planted.log.1 bs=1024 count=64 2>/dev/null; gzip -c /etc/hostname > /var/log/bb-old.gz; "
     "dd if=/dev/zero of=/var/tmp/bb-old bs=1024 count=64 2>/dev/null; touch -d '2020-01-01 00:00' /var/tmp/bb-old; "
     "mkdir -p /root/.cache/bb/deep /home/quarn-key/.cache/bb; echo c > /root/.cache/bb/deep/f; echo c > /root/.cache/.dot; "
     "echo c > /home/quarn-key/.cache/bb/f")
scan = q.call("quick_cleanup_scan", id=sid, tmpDays=10, timeout=120).get("ok", {})
check("the scan sees the rotated logs, the old file and the caches",
      scan.get("rotatedCount", 0) >= 2 and scan.get("tmpCount", 0) >= 1 and scan.get("userCacheSize", 0) > 0, scan)
selection = {"cache": False, "orphans": False, "journal": False, "journalLimit": "size:100", "rotated": True,
             "tmp": True, "userCaches": True}
task = q.call("quick_cleanup_run", id=sid, selection=selection).get("ok")
end = q.task_end(task) if task else {}
lines = q.task_lines(task) if task else []
check("the clean-up completes without a tool's usage text", end.get("exitCode") == 0
      and not any("Usage:" in line or "unrecognized" in line for line in lines), lines[-12:])
left = root("find /var/log/bb-planted.log.1 /var/log/bb-old.gz /var/tmp/bb-old /root/.cache /home/quarn-key/.cache "
            "2>/dev/null || true")
check("what it meant to remove is gone, the cache folders kept", left == "/root/.cache\n/home/quarn-key/.cache\n", left)
root("mkdir -p /root/.cache/kept && touch /root/.cache/kept/f && chattr +i /root/.cache/kept/f 2>/dev/null || "
     "mount -t tmpfs none /root/.cache/kept")
task = q.call("quick_cleanup_run", id=sid, selection=selection).get("ok")
end = q.task_end(task) if task else {}
check("a cache that could not be emptied fails the run and says so", end.get("exitCode") not in (0, None)
      and any("/root/.cache could not be emptied." in line for line in q.task_lines(task)), q.task_lines(task)[-8:])
root("chattr -i /root/.cache/kept/f 2>/dev/null || umount /root/.cache/kept 2>/dev/null || true; rm -rf /root/.cache/kept")

group("users: sessions and history from BusyBox's who and last")
login = subprocess.Popen(testhost_ssh(env, env["QUARN_TESTHOST_KEY_USER"]) + ["-tt", "sleep 600"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    root("for i in $(seq 1 300); do who | grep -q '^quarn-key ' && break; sleep 0.1; done")
    sessions = q.call("users_sessions", id=sid, timeout=60).get("ok", {})
    mine = [s for s in sessions.get("sessions", []) if s.get("user") == "quarn-key"]
    check("the open login is listed with its terminal and address",
          len(mine) == 1 and mine[0]["tty"].startswith("pts/") and mine[0]["from"] == env["QUARN_TESTHOST_LINK_ADDR"], sessions)
    check("the history lists it, and says that BusyBox's last gives no ends",
          any(h["user"] == "quarn-key" for h in sessions.get("history", []))
          and sessions.get("historyNote") == "This server's last (BusyBox's) shows when each login began, not when it ended.",
          sessions)
finally:
    login.kill()
    login.wait()

group("cron: the run log's follow with BusyBox's tools")
follow = q.call("cron_log_follow", id=sid, source="/var/log/syslog", onEvent={"$channel": 21})
stream = follow.get("ok")
if check("the follow starts", isinstance(stream, str), follow):
    root("/usr/bin/logger -i -t CRON -p cron.info '(root) CMD (bb-follow-check)'")
    try:
        got = q.wait(lambda m: m.get("channel") == 21 and m["message"].get("event") in ("items", "exit"), 60)
    except TimeoutError:
        got = {}
    check("a job start arrives while it follows, the stream still open",
          got.get("message", {}).get("event") == "items"
          and [e["command"] for e in got["message"]["data"]] == ["bb-follow-check"], got)
    check("it stops when asked", q.call("stream_stop", id=stream).get("ok", 1) is None)
    end = q.wait(lambda m: m.get("channel") == 21 and m["message"].get("event") == "exit", 60)
    check("and ends as stopped", end["message"]["data"] == -2, end)

group("PostgreSQL under OpenRC, through its init script")
detected = q.call("db_detect", id=sid, timeout=120).get("ok", {})
pg = detected.get("detection", {}).get("engines", {}).get("postgres", {})
check("it is found with the init script, stopped", (pg.get("unit"), pg.get("active")) == ("postgresql", "inactive"), pg)
for action, word in (("start", "started"), ("restart", "restarted")):
    reply = q.call("db_service", id=sid, engine="postgres", action=action, timeout=240)
    check(f"PostgreSQL {word} through rc-service", reply.get("ok") == f"PostgreSQL {word}.", reply)
    check(f"its cluster is online after the {action}", " online " in root("pg_lsclusters -h"))
detected = q.call("db_detect", id=sid, timeout=120).get("ok", {})
check("the detection sees it running",
      detected.get("detection", {}).get("engines", {}).get("postgres", {}).get("active") == "active", detected)
reply = q.call("db_service", id=sid, engine="postgres", action="stop", timeout=240)
check("PostgreSQL stopped through rc-service", reply.get("ok") == "PostgreSQL stopped." and " down " in root("pg_lsclusters -h"),
      reply)

group("logs")
sources = q.call("logs_sources", id=sid).get("ok", {})
print("logs_sources:", str(sources)[:600], flush=True)
check("the sources name the syslog file", "/var/log/syslog" in str(sources), sources)
root("logger -t bb-logs 'hello from BusyBox'")
read = q.call("logs_read", id=sid, source={"kind": "file", "path": "/var/log/syslog"}, severity="all",
              since="day", timeout=60)
print("logs_read:", str(read)[:300], flush=True)
check("the syslog file reads with the new line", "hello from BusyBox" in str(read), str(read)[:300])

group("firewall state")
fw = q.call("fw_load", id=sid)
print("fw_load:", str(fw)[:400], flush=True)
check("the firewall state reads", "ok" in fw, fw)

group("the reboot wait sees the new boot")
state = q.call("quick_state", id=sid)
boot = state.get("ok", {}).get("state", {}).get("bootTime", 0)
check("the state probe reads the boot time", boot > 0, state)
root("echo before > /run/bb-boot-mark")
check("the reboot is sent", q.call("quick_power", id=sid, mode="reboot", when={"kind": "now"}).get("ok", 1) is None)
check("the wait answers that the server came back",
      q.call("quick_wait_reboot", id=sid, previousBoot=boot, timeout=420).get("ok") is True)
check("it is the new system", root("cat /run/bb-boot-mark 2>/dev/null || true; echo END") == "END\n")

print(f"== done ({time.monotonic() - started:.0f} s)", flush=True)
q.close()
check.finish()
PY
