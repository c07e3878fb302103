#!/usr/bin/env bash
# fail2ban, the raw listing and the ufw installation through quarn-ipc on the isolated test host,
# journal-only like a stock Debian 12: fail2ban installed with the managed sshd jail, read back,
# its settings saved live (the backend line kept) or refused with the file unchanged, bans and
# unbans with the own-address refusal, start after a stop; the nft listing before iptables; ufw
# installed on a host without a firewall manager.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
host = env["QUARN_TESTHOST_SSH_HOST"]
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
JAIL = "/etc/fail2ban/jail.d/quarn.local"


def root(script, ok=True):
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + host, "sh", "-e"],
        input=script, capture_output=True, text=True)
    if ok and done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


root("""export DEBIAN_FRONTEND=noninteractive
apt-get purge -y -qq fail2ban >/dev/null 2>&1
rm -rf /etc/fail2ban
systemctl stop syslog.socket rsyslog.service 2>/dev/null || true
systemctl mask rsyslog.service >/dev/null 2>&1 || true
rm -f /var/log/auth.log /var/log/secure
""")

q = QuarnIpc(data)
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": int(env["QUARN_TESTHOST_SSH_PORT"]),
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


def run_task(cmd):
    task = q.call(cmd, id=sid)["ok"]
    return q.task_end(task, 600)["exitCode"], "\n".join(q.task_lines(task))


state = q.call("fw_f2b_load", id=sid)["ok"]
check("not installed: the empty record", state["installed"] is False and state["jails"] == []
      and state["statusError"] is None and state["managedFile"] == "" and state["complete"], state)

code, log = run_task("fw_f2b_install")
check("the install task succeeds and ends with the sshd status", code == 0 and "Status for the jail: sshd" in log, log[-2000:])
seven = "# Managed by Quarn\n[sshd]\nenabled = true\nport = 22\nbantime = 1h\nfindtime = 10m\nmaxretry = 5\n"
check("the jail file: the seven lines and the journal backend", root(f"cat {JAIL}") == seven + "backend = systemd\n", root(f"cat {JAIL}"))

state = q.call("fw_f2b_load", id=sid)["ok"]
check("the load reads the running jail", state["installed"] and state["active"]
      and [j["name"] for j in state["jails"]] == ["sshd"] and state["statusError"] is None, state)
check("the live settings", (state["bantime"], state["findtime"], state["maxretry"]) == ("3600", "600", "5"), state)
check("the managed file", state["managedFile"] == (seven + "backend = systemd").strip(), state["managedFile"])

reply = q.call("fw_f2b_save", id=sid, bantime=" 30m ", findtime="5m", maxretry="+3")
check("saving is live", reply.get("ok", 1) is None and root("fail2ban-client get sshd bantime").strip() == "1800", reply)
saved = root(f"cat {JAIL}")
check("the file keeps the backend line", saved == "# Managed by Quarn\n[sshd]\nenabled = true\nport = 22\n"
      "bantime = 30m\nfindtime = 5m\nmaxretry = 3\nbackend = systemd\n", saved)
root(f"chown root:adm {JAIL} && chmod 640 {JAIL}")
reply = q.call("fw_f2b_save", id=sid, bantime="30m", findtime="5m", maxretry="3")
kept = root(f"stat -c '%a %U:%G' {JAIL}").strip()
check("a save keeps the jail file's mode and owner", reply.get("ok", 1) is None and kept == "640 root:adm"
      and root(f"cat {JAIL}") == saved, (reply, kept))

unit = "Use seconds or a number with a unit (s, m, h, d, w), for example 600 or 1h. A ban time of -1 means permanent."
for ban, find, retries, message in [("10M", "5m", "3", unit), ("30m", "-1", "3", unit), ("30m", "5m", "0", "Max retries must be a number from 1 to 1000.")]:
    reply = q.call("fw_f2b_save", id=sid, bantime=ban, findtime=find, maxretry=retries)
    check(f"{ban}/{find}/{retries} refused", reply.get("error") == message, reply)
check("the file is unchanged by refusals", root(f"cat {JAIL}") == saved)

root("printf '[broken]\\nenabled = true\\nfilter = no-such-filter\\n' > /etc/fail2ban/jail.d/zz-broken.local")
reply = q.call("fw_f2b_save", id=sid, bantime="2h", findtime="5m", maxretry="3")
error = str(reply.get("error", ""))
check("a save that fail2ban rejects fails with its words",
      error.endswith("The settings were rejected by fail2ban and the previous file was restored.") and "no-such-filter" in error, reply)
check("and the old file is back", root(f"cat {JAIL}") == saved)
root("rm -f /etc/fail2ban/jail.d/zz-broken.local")

check("ban", q.call("fw_f2b_ban", id=sid, jail="sshd", ip="192.0.2.10", ban=True).get("ok", 1) is None)
state = q.call("fw_f2b_load", id=sid)["ok"]
check("the ban is listed", state["jails"][0]["bannedIps"] == ["192.0.2.10"] and state["jails"][0]["currentlyBanned"] == 1, state["jails"])
check("unban", q.call("fw_f2b_ban", id=sid, jail="sshd", ip="192.0.2.10", ban=False).get("ok", 1) is None)
check("no ban left", q.call("fw_f2b_load", id=sid)["ok"]["jails"][0]["bannedIps"] == [])

q.call("fw_load", id=sid)
for ip in [link, "10.213.0.0/16"]:
    reply = q.call("fw_f2b_ban", id=sid, jail="sshd", ip=ip, ban=True)
    check(f"banning {ip} is refused", reply.get("error") ==
          f"{ip} is the address this connection comes from ({link}). Banning it would lock you out.", reply)
root("rm -f /tmp/x")
check("a jail with shell in it is unknown",
      q.call("fw_f2b_ban", id=sid, jail="sshd; touch /tmp/x", ip="192.0.2.10", ban=True).get("error") == "Unknown jail.")
check("a jail named like an option is a name to fail2ban, not an option",
      "error" in q.call("fw_f2b_ban", id=sid, jail="-x", ip="192.0.2.10", ban=True))
check("nothing ran", root("[ -e /tmp/x ] && echo yes || echo no").strip() == "no")
check("a padded address is refused", q.call("fw_f2b_ban", id=sid, jail="sshd", ip=" 192.0.2.10", ban=True).get("error")
      == "Enter a valid IPv4 or IPv6 address.")

root("systemctl stop fail2ban")
check("start after a stop", q.call("fw_f2b_start", id=sid, timeout=60).get("ok", 1) is None
      and root("systemctl is-active fail2ban").strip() == "active")

raw = q.call("fw_raw", id=sid)["ok"]
check("the raw listing: nft first, then iptables", 0 <= raw.find("# nft list ruleset") < raw.find("# iptables -S"), raw[:300])

root("export DEBIAN_FRONTEND=noninteractive; apt-get purge -y -qq ufw firewalld >/dev/null 2>&1")
check("no manager left", q.call("fw_load", id=sid)["ok"]["backend"] == "none")
code, log = run_task("fw_install_ufw")
check("ufw installs, inactive", code == 0 and "ufw is installed. It stays inactive until you enable it." in log
      and "Status: inactive" in log, log[-1500:])
check("the view offers ufw now", q.call("fw_load", id=sid)["ok"]["backend"] == "ufw")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
