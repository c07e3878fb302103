#!/usr/bin/env bash
# The guarded SSH changes on the OpenRC and BusyBox kind of test host (BusyBox's find and tar
# first on PATH, sshd's init script named `ssh` as on Debian), with a fail2ban that Quarn did not
# set up watching sshd's log (its own ignore list, three failures ban): a login rules change that
# the proof's logins refuse is undone through the session, the same change with the desktop gone
# is undone by the server's own timer, and a port change goes through and a second one is
# undone. Each ends with `sshd -T` showing the settings from before (or the ones reported) and a
# new login working; the refused logins never get this computer banned, and its address is off
# the jail's ignore list again afterwards.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import re
import signal
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest

env = testhost_env()
host = env["QUARN_TESTHOST_SSH_HOST"]
me = env["QUARN_TESTHOST_LINK_ADDR"]
check = Checks()
RULES = "sshd -T | grep -E '^(port|passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"
LEFT = "ls /etc/ssh/sshd_config.d/00-quarn.conf /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify /run/quarn-ssh-f2b 2>/dev/null; true"


def poll(condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(1)
    return False


def login_works(port=22, user=None):
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-o", "ConnectTimeout=5", "-p", str(port), "-i", env["QUARN_TESTHOST_KEY"],
         (user or env["QUARN_TESTHOST_ROOT_USER"]) + "@" + host, "echo QUARN_OK"],
        capture_output=True, text=True)
    return "QUARN_OK" in done.stdout


def ignored():
    return me in guest("fail2ban-client get sshd ignoreip").split()


def banned():
    return me in guest("fail2ban-client status sshd | grep 'Banned IP list'")


def settled(before, what):
    """The end of every case: the flow's files gone, sshd -T as before, a new login working, this
    computer neither banned nor left on the ignore list."""
    check(f"{what}: none of the change's files is left", guest(LEFT) == "", guest(LEFT))
    check(f"{what}: sshd -T shows the settings from before", guest(RULES) == before, (guest(RULES), before))
    check(f"{what}: a new login works", login_works(int(re.search(r"^port (\d+)$", before, re.M).group(1))))
    check(f"{what}: this computer is not banned", not banned(), guest("fail2ban-client status sshd"))
    # After the server's own rollback the address stays ignored a minute longer (fail2ban reads the
    # window's refused logins late); a change made meanwhile takes that release over.
    check(f"{what}: this computer is off the ignore list again", poll(lambda: not ignored(), 75),
          guest("fail2ban-client get sshd ignoreip"))


# A fail2ban of the server's own: the image's jail file reads the journal, which this kind has
# not; here it watches sshd's lines in /var/log/auth.log, and three failures ban.
guest("printf '[sshd]\\nbackend = auto\\nmaxretry = 3\\nfindtime = 10m\\nbantime = 10m\\n' > /etc/fail2ban/jail.d/quarn-test.conf; "
      "rc-service fail2ban start >/dev/null 2>&1")
check("the sshd jail runs and watches auth.log",
      poll(lambda: "/var/log/auth.log" in guest("fail2ban-client get sshd logpath"), 60), guest("fail2ban-client status"))
check("this computer is not on its ignore list", not ignored())
before = guest(RULES)
# (This sshd names prohibit-password by its old name, without-password.)
check("the rules are read", "permitrootlogin without-password\n" in before and "port 22\n" in before, before)
# Connection tracking before any session opens, so that the pooled one outlives a drop later.
guest("iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT")

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
check("the pooled session reads the state", "ok" in q.call("quick_state", id=sid, timeout=120))

# 1. Root logs in with a key, which "forced-commands-only" refuses: the proof's three logins are
# refused by sshd (fail2ban counts each), and the flow undoes the change itself.
flow = q.call("quick_ssh_login", timeout=240, id=sid, passwordLogin=True, rootLogin="forced-commands-only")["ok"]
check("the refused change is reported undone", flow == {
    "ok": False, "newPort": None,
    "summary": "Step 4 failed: a new login was refused, so the change was undone. The previous configuration is active again."}, flow)
check("fail2ban saw the refused logins and ignored them",
      poll(lambda: f"Ignore {me} by ip" in guest("cat /var/log/fail2ban.log"), 30), guest("tail -n 20 /var/log/fail2ban.log"))
settled(before, "refused change")

# 2. The same change while new connections are dropped, and the desktop goes away in the middle
# of the proof: the server's own timer restores the rules.
guest("iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP")
earlier = {id(m) for m in q.seen}
q.send("quick_ssh_login", id=sid, passwordLogin=True, rootLogin="forced-commands-only")
q.wait(lambda m: id(m) not in earlier and m.get("event") == "quick-steps" and m["payload"]["op"] == "sshLogin"
       and [s["state"] for s in m["payload"]["steps"]] == ["done", "done", "done", "running", "pending"], 120)
during = guest(RULES + "; cat /etc/ssh/sshd_config.d/00-quarn.conf")
check("the new rules are live while the proof waits", "permitrootlogin forced-commands-only\n" in during
      and "PermitRootLogin forced-commands-only\n" in during, during)
check("this computer is on the jail's ignore list meanwhile", ignored())
os.kill(q.proc.pid, signal.SIGKILL)
q.proc.wait(timeout=30)
guest("iptables -D INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP")
check("the timer fires and restores", poll(lambda: guest(LEFT) == "" and guest(RULES) == before, 200), (guest(LEFT), guest(RULES)))
settled(before, "desktop gone")

# 3. The port moves to 2222 (the init script reloads sshd), then a move to 2223 that something in
# front refuses is undone.
q2 = QuarnIpc(os.path.join(os.environ["WORK"], "data2"))
sid2 = save_testhost_server(q2, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
flow = q2.call("quick_ssh_port", timeout=240, id=sid2, port=2222)["ok"]
check("the port change is reported done", flow.get("ok") is True and flow.get("newPort") == 2222
      and flow.get("summary", "").startswith("SSH now runs on port 2222."), flow)
moved = before.replace("port 22\n", "port 2222\n")
settled(moved, "port change")
check("port 22 no longer answers", not login_works(22))

guest("iptables -I INPUT -p tcp --dport 2223 -j REJECT --reject-with tcp-reset")
flow = q2.call("quick_ssh_port", timeout=240, id=sid2, port=2223)["ok"]
check("the refused port change is undone", flow["ok"] is False
      and flow["summary"].startswith("Step 5 failed, so the old port was kept.")
      and flow["summary"].endswith("The previous sshd configuration was restored; the server still listens on its old port."), flow)
guest("iptables -D INPUT -p tcp --dport 2223 -j REJECT --reject-with tcp-reset")
settled(moved, "port change undone")
check("q2 ends cleanly", q2.close() == 0)

# The jail does ban this computer for refused logins of its own: the checks above mean something.
for _ in range(3):
    login_works(2222, "quarn-no-such-user")
check("three refused logins of an unknown user ban this computer", poll(banned, 30), guest("tail -n 20 /var/log/fail2ban.log"))
guest(f"fail2ban-client set sshd unbanip {me}")
check.finish()
PY
