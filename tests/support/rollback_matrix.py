"""The rollbacks of the three changes that can cut SSH, each driven against a table of conditions a
server can be in, on the isolated test host (either kind):

- "firewall": a guarded `enableUfw` that locks new logins out (a DROP of TCP 22 from this machine
  in ufw's before.rules); the server's own restore is due 60 s after the arm;
- "login": root login turned off while new logins are dropped, so that the proof waits, and the
  desktop killed then: the server's own rollback is due 120 s after the arm;
- "port": a port change whose new port is dropped (new connections only), so that its proof
  fails and the flow puts the old configuration back through its session (a new one when the
  connection has gone); with the desktop killed, the server's own rollback does, 120 s after the
  arm.

A condition is set up before the change (`before`), made to hold once the change's window is open
(`during`), lifted again once the row's outcome is in (`after`) and taken down after the checks
(`end`). Every row ends with a new login working within the window (plus a few seconds), the
configuration as before and nothing of the change left (`LEFT`, the one list of what the changes
leave on a server).

    from rollback_matrix import run
    run("login", ["run-full", "clock-behind"])   # the rows, in order, then a kept change and a restart
"""
import os
import signal
import subprocess
import time
from dataclasses import dataclass

from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest, testhost_ssh,
                        testhost_login_works, testhost_restart, ufw_drop_step, ufw_lockout_setup)

# What the changes leave on a server while they run or wait to be undone. A rollback whose paths
# move is a change here alone.
FW_DIR = "/var/lib/quarn/fw-rollback"
LEFT_PATHS = [
    f"{FW_DIR}/*", "/var/lib/quarn/fw-rollback-boot.sh", "/run/quarn-fw-rollback-*",
    "/etc/systemd/system/quarn-fw-rollback-boot.service",
    "/etc/systemd/system/multi-user.target.wants/quarn-fw-rollback-boot.service",
    "/etc/init.d/quarn-fw-rollback", "/etc/runlevels/default/quarn-fw-rollback",
    "/etc/ssh/sshd_config.d/00-quarn.conf", "/etc/ssh/quarn-rollback.sh", "/etc/ssh/quarn-rollback.sh.new",
    "/etc/ssh/quarn-rollback.d", "/etc/ssh/quarn-rollback.d.new", "/etc/ssh/.quarn-restore.*",
    "/etc/ssh/quarn-sshd-backup.tar.new",
    "/run/quarn-ssh-rollback.*", "/run/quarn-ssh-verify", "/run/quarn-ssh-before", "/run/quarn-ssh-f2b",
    "/etc/systemd/system/quarn-ssh-rollback-boot.service",
    "/etc/systemd/system/multi-user.target.wants/quarn-ssh-rollback-boot.service",
    "/etc/init.d/quarn-ssh-rollback", "/etc/runlevels/default/quarn-ssh-rollback",
    "/run/quarn-change",
]
# Waiters that stand in for a timer, and the timers and services of the rollbacks.
LEFT_WAITERS = "timeout (6|12)[0] tail"
LEFT_UNITS = "quarn-fw-rollback-* quarn-ssh-rollback.*"
# A boot hook that ran at the restart and removed its unit file stays listed, inactive, until
# systemd next reloads: no longer a unit of the change's.
LEFT = (f"ls -d {' '.join(LEFT_PATHS)} 2>/dev/null; pgrep -f '{LEFT_WAITERS}' 2>/dev/null; "
        f"systemctl list-units --all --no-legend --plain {LEFT_UNITS} 2>/dev/null | while read -r u l a rest; do "
        "f=$(systemctl show -P FragmentPath \"$u\" 2>/dev/null); "
        "[ \"$a\" = inactive ] && [ -n \"$f\" ] && [ ! -e \"$f\" ] || printf '%s\\n' \"$u $l $a $rest\"; done; true")

# The configuration a row must leave as it found it: what sshd shows of the settings the changes
# touch, ufw's state and its files.
CONFIG = ("sshd -T | grep -E '^(port|passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort; "
          "ufw status 2>&1; cd /etc/ufw && md5sum user.rules user6.rules ufw.conf /etc/default/ufw")
FW_WINDOW, LOGIN_WINDOW = 60, 120
SLACK = 15
NEW_PORT = 2223
KEEP_OPEN = "iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"
DROP_NEW = "iptables -{} INPUT -p tcp --dport {} -m conntrack --ctstate NEW -j DROP"

# The wall clock stepped as every script reads it (`date +%s`), without touching the clock this
# machine shares with the guest: its `date` is replaced by one that adds the step (BusyBox's link
# too); CLOCK_BACK puts the real ones back.
DATES = "/opt/busybox/bin/date /usr/local/bin/date /usr/bin/date /bin/date"


def clock_step(seconds):
    return r"""for p in @DATES@; do
  [ -e "$p" ] && [ ! -e "$p.quarn-real" ] || continue
  t=$(readlink -f "$p")
  case $t in */busybox) r="$t date";; *) r="$p.quarn-real";; esac
  mv "$p" "$p.quarn-real"
  printf '#!/bin/sh\nexec %s -d "@$(( $(%s +%%s) + @STEP@ ))" "$@"\n' "$r" "$r" > "$p"
  chmod 755 "$p"
done""".replace("@DATES@", DATES).replace("@STEP@", str(seconds))


CLOCK_BACK = f'for p in {DATES}; do [ ! -e "$p.quarn-real" ] || mv -f "$p.quarn-real" "$p"; done; '


def fill(folder):
    """Every block and every inode of the file system at `folder` taken."""
    return (f"dd if=/dev/zero of={folder}/qfill bs=4k 2>/dev/null; mkdir -p {folder}/qfill.d; "
            f"i=0; while touch {folder}/qfill.d/$i 2>/dev/null; do i=$((i+1)); done; true")


def unfill(folder):
    return f"rm -rf {folder}/qfill {folder}/qfill.d"


# A small tmpfs over a folder, with a copy of what it held; /run made small enough to fill (its
# size and inodes kept in /root to be put back).
SSH_TMPFS = ("rm -rf /root/ssh.orig && cp -a /etc/ssh /root/ssh.orig && "
             "mount -t tmpfs -o size=1m,nr_inodes=200,mode=755 quarn-ssh /etc/ssh && cp -a /root/ssh.orig/. /etc/ssh/")
VARLIB_TMPFS = ("mkdir -p /var/lib/quarn && mount -t tmpfs -o size=512k,nr_inodes=64,mode=755 quarn-small /var/lib/quarn")
RUN_SMALL = ("df -k /run | awk 'NR==2{print $2}' > /root/run.size; df -i /run | awk 'NR==2{print $2}' > /root/run.inodes; "
             "mount -o remount,size=$(( $(df -k /run | awk 'NR==2{print $3}') + 512 ))k,"
             "nr_inodes=$(( $(df -i /run | awk 'NR==2{print $3}') + 64 )) /run")
RUN_BACK = "mount -o remount,size=$(cat /root/run.size)k,nr_inodes=$(cat /root/run.inodes) /run"
F2B_HANGS = ("printf '#!/bin/sh\\ncase \"$*\" in \"status sshd\") exit 0;; \"get sshd ignoreip\") exec sleep 600;; esac\\nexit 0\\n' "
             "> /usr/local/bin/fail2ban-client && chmod 755 /usr/local/bin/fail2ban-client")


# What a failed login is told, and the host's side of it.
HOST_STATE = ("systemctl is-active ssh.service ssh.socket 2>&1; rc-service sshd status 2>&1; ls -ld /run/sshd 2>&1; "
              "df -k /run; df -i /run; tail -n 5 /var/log/auth.log 2>/dev/null; timeout 10 fail2ban-client status sshd 2>&1 | tail -n 4; "
              "journalctl -u ssh -n 8 --no-pager 2>/dev/null; true")


def login_said():
    line = testhost_ssh(testhost_env()) + ["-o", "ConnectTimeout=3", "true"]
    try:
        return subprocess.run(line, capture_output=True, text=True, timeout=30).stderr[-600:]
    except subprocess.TimeoutExpired:
        return "(no answer within 30 s)"


def left(kept=None, seconds=3):
    """What the changes left on the server, past `kept` (a path a kept change leaves), once the
    waiters that were ended have gone: BusyBox's `timeout` leaves a watchdog in a session of its
    own, which ends within a second of the waiter's end."""
    end = time.time() + seconds
    while True:
        said = "\n".join(line for line in guest(LEFT).split("\n") if line.strip() and line != kept)
        if said == "" or time.time() > end:
            return said
        time.sleep(0.5)


def full_check(folder):
    """Whether no file and no folder can be made at `folder`."""
    said = guest(f"touch {folder}/qprobe 2>&1; mkdir {folder}/qprobe.d 2>&1; rm -rf {folder}/qprobe {folder}/qprobe.d; true")
    return said.count("No space left on device") == 2, said


@dataclass
class Condition:
    before: str = ""      # run before the change
    during: str = ""      # run once its window is open
    after: str = ""       # run once the row's outcome is in, before its checks
    end: str = ""         # run after the checks
    full: str = ""        # the folder that `during` fills, checked to be full
    act: str = ""         # "kill" (the desktop), "drop" (the connection), "restart" (the server)
    refused: str = ""     # the change's own summary when the condition stops it up front
    relook: bool = False  # the firewall's watch asked again once the condition is lifted
    slack: int = SLACK    # seconds past the window within which a new login must work


CONDITIONS = {
    "etc-ssh-full": Condition(before=SSH_TMPFS, during=fill("/etc/ssh"), after=unfill("/etc/ssh"),
                              end="umount /etc/ssh", full="/etc/ssh"),
    "var-lib-full": Condition(before=VARLIB_TMPFS, during=fill("/var/lib/quarn"), after=unfill("/var/lib/quarn"),
                              end="umount /var/lib/quarn", full="/var/lib/quarn"),
    # With /run full, logind refuses every login's session (pam_systemd: "No space left on
    # device"); on the default kind under load the first login that worked after the restore came
    # just past the 15 s that the other conditions allow.
    "run-full": Condition(before=RUN_SMALL, during=fill("/run"), after=unfill("/run"), end=RUN_BACK, full="/run",
                          slack=45),
    "var-lib-read-only": Condition(before=VARLIB_TMPFS, during="mount -o remount,ro /var/lib/quarn",
                                   after="mount -o remount,rw /var/lib/quarn", end="umount /var/lib/quarn",
                                   relook=True),
    "clock-behind": Condition(during=clock_step(-86400), after=CLOCK_BACK),
    "clock-ahead": Condition(during=clock_step(86400), after=CLOCK_BACK),
    "restart": Condition(act="restart"),
    "arm-stopped": Condition(before=F2B_HANGS, after="rm -f /usr/local/bin/fail2ban-client",
                             refused="Step 2 failed. The configuration is unchanged."),
    "dropped": Condition(act="drop"),
    "killed": Condition(act="kill"),
}

# The sshd processes of one user's sessions, ended at once: the connection they serve is gone.
DROP_SESSIONS = r"""for d in /proc/[0-9]*; do
  c=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null)
  case $c in "sshd: @USER@@"*|"sshd: @USER@ "*|"sshd-session: @USER@"*) kill -9 "${d#/proc/}" 2>/dev/null;; esac
done; true"""

RESTORED = {"kind": "reverted",
            "message": "The server restored the previous firewall state. Your change was undone."}


class Matrix:
    def __init__(self):
        self.env = testhost_env()
        self.check = Checks()
        self.rows = 0
        self.setup()

    def setup(self):
        self.drop = ufw_lockout_setup(self.env)
        self.user = self.env["QUARN_TESTHOST_NOPASSWD_USER"]
        # Connection tracking before any session opens, so that the sessions outlive the drops of
        # new connections below.
        guest(KEEP_OPEN)
        self.before = guest(CONFIG)
        self.check("the configuration is read", "permitrootlogin" in self.before and "port 22\n" in self.before,
                   self.before)

    def ipc(self):
        self.rows += 1
        data = os.path.join(os.environ["WORK"], f"data{self.rows}")
        os.makedirs(data, exist_ok=True)
        q = QuarnIpc(data)
        return q, save_testhost_server(q)

    def act(self, what, cond, q):
        """Makes the condition hold once the change's window is open."""
        if cond.during:
            guest(cond.during)
        if cond.full:
            self.check(f"{what}: {cond.full} is full (no file, no folder can be made)", *full_check(cond.full))
        if cond.act == "kill":
            os.kill(q.proc.pid, signal.SIGKILL)
            q.proc.wait(timeout=30)
        elif cond.act == "drop":
            guest(DROP_SESSIONS.replace("@USER@", self.user))
        elif cond.act == "restart":
            testhost_restart(self.check)
            guest(KEEP_OPEN)

    def settled(self, what, cond, by=None, relook=None):
        """The row's end: a new login works (by `by`, a time), then with the condition lifted (and
        `relook` run) the configuration is as before and nothing of the change is left."""
        check = self.check
        if not check.poll(f"{what}: a new login works within the window",
                          testhost_login_works, (by or time.time() + cond.slack) - time.time()):
            print(f"{what}: the login says {login_said()!r}; the host: {guest(HOST_STATE)!r}", flush=True)
        if cond.after:
            guest(cond.after)
        if relook:
            relook()
        now_left = left()
        check(f"{what}: nothing of the change is left", now_left == "", now_left)
        now = guest(CONFIG)
        check(f"{what}: the configuration is as before", now == self.before, (now, self.before))
        if cond.end:
            guest(cond.end)
        # Taken down, a condition may still be settling (a /run put back to its size).
        if not check.poll(f"{what}: a new login works with the condition gone", testhost_login_works, SLACK):
            print(f"{what}: the login says {login_said()!r}; the host: {guest(HOST_STATE)!r}", flush=True)

    def firewall(self, name, cond):
        what = f"firewall, {name}"
        guest("ufw --force disable >/dev/null; cp -p /root/before.rules.orig /etc/ufw/before.rules; "
              + ufw_drop_step(self.drop) + (f"; {cond.before}" if cond.before else ""))
        q, sid = self.ipc()
        mark = len(q.seen)
        request = q.send("fw_apply", id=sid, op={"kind": "enableUfw"})

        def progress(prefix):
            return lambda m: (m.get("event") == "fw-progress" and m["payload"]["text"].startswith(prefix)
                              and any(m is n for n in q.seen[mark:]))
        q.wait(progress("Applying: "), timeout=90)
        armed = time.time()
        q.wait(progress("Checking that a new SSH connection"), timeout=90)
        self.act(what, cond, q)
        rid = None
        if cond.act != "kill":
            reply = q.reply(request, timeout=150).get("ok", {})
            self.check(f"{what}: the change is reverting", reply.get("kind") == "reverting", reply)
            rid = reply.get("rollbackId")
        if not self.check.poll(f"{what}: a new login works within the window", testhost_login_works,
                               armed + FW_WINDOW + cond.slack - time.time()):
            print(f"{what}: {time.time() - armed:.0f} s after the change was applied, the restore's record says "
                  f"{guest(f'cat {FW_DIR}/*/fired /run/quarn-fw-rollback-*.fired 2>/dev/null')!r} (now "
                  f"{guest('date')!r}); the login says {login_said()!r}; the host: {guest(HOST_STATE)!r}", flush=True)
        self.check(f"{what}: ufw is inactive again", "Status: inactive" in guest("ufw status"), guest("ufw status"))
        # The watch, as the page (or a desktop started again) asks it, while the condition holds.
        if cond.act == "kill":
            q, sid = self.ipc()
        rid = rid or (guest(f"ls {FW_DIR}").split() or [""])[0]
        seen = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=rid, deadline=0).get("ok")
        self.check(f"{what}: the watch says restored", seen == RESTORED, seen)

        # A folder that could not be removed (a read-only /var/lib/quarn) keeps its record of the
        # restore: the next look, once it can, still says restored and takes it away.
        def relook():
            again = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=rid, deadline=0).get("ok")
            self.check(f"{what}: the watch still says restored once it can clear the folder", again == RESTORED, again)
        self.settled(what, cond, relook=relook if cond.relook else None)
        guest("cp -p /root/before.rules.orig /etc/ufw/before.rules")
        q.close()

    def login(self, name, cond):
        what = f"login, {name}"
        if cond.before:
            guest(cond.before)
        q, sid = self.ipc()
        # The desktop's session is open before new logins are dropped: the flow runs on it.
        state = q.call("quick_state", id=sid, timeout=60)
        self.check(f"{what}: the desktop is connected", "ok" in state, state)
        guest(DROP_NEW.format("A", 22))
        request = q.send("quick_ssh_login", id=sid, passwordLogin=True, rootLogin="no")
        try:
            q.wait(lambda m: m.get("event") == "quick-steps" and m["payload"]["op"] == "sshLogin"
                   and m["payload"]["steps"][3]["state"] == "running", timeout=150)
        except TimeoutError:
            steps = [m["payload"]["steps"] for m in q.seen if m.get("event") == "quick-steps"]
            answer = [m for m in q.seen if m.get("id") == request and "event" not in m]
            self.check(f"{what}: the proof begins", False, (steps[-1:], answer))
            raise
        armed = time.time()
        # A killed desktop is this change's lock-out; the other conditions come on top of it,
        # apart from a dropped connection, after which the desktop stays and cannot reach the server.
        if cond.act != "drop":
            os.kill(q.proc.pid, signal.SIGKILL)
            q.proc.wait(timeout=30)
        self.act(what, cond, q)
        if cond.act == "drop":
            flow = q.reply(request, timeout=LOGIN_WINDOW + 60).get("ok", {})
            self.check(f"{what}: the flow does not say the change was kept", flow.get("ok") is False, flow)
        guest(DROP_NEW.format("D", 22))
        if cond.act != "restart":
            self.check(f"{what}: root cannot log in meanwhile",
                       time.time() > armed + LOGIN_WINDOW or not testhost_login_works())
        self.settled(what, cond, armed + LOGIN_WINDOW + cond.slack)
        if q.proc.poll() is None:
            q.close()

    def port(self, name, cond):
        what = f"port, {name}"
        if cond.before:
            guest(cond.before)
        q, sid = self.ipc()
        guest(DROP_NEW.format("A", NEW_PORT))
        request = q.send("quick_ssh_port", id=sid, port=NEW_PORT)
        if cond.refused:
            flow = q.reply(request, timeout=240).get("ok", {})
            self.check(f"{what}: {cond.refused}", flow.get("summary") == cond.refused and flow.get("ok") is False, flow)
        else:
            q.wait(lambda m: m.get("event") == "quick-steps" and m["payload"]["op"] == "sshPort"
                   and m["payload"]["steps"][4]["state"] == "running", timeout=150)
            # The rollback was armed in step 2, before this.
            armed = time.time()
            self.act(what, cond, q)
            if cond.act == "restart":
                guest(DROP_NEW.format("A", NEW_PORT))
            if cond.act != "kill":
                flow = q.reply(request, timeout=240).get("ok", {})
                self.check(f"{what}: the old port is kept and the configuration restored",
                           flow.get("ok") is False
                           and flow.get("summary", "").startswith("Step 5 failed, so the old port was kept.")
                           and flow["summary"].endswith("The previous sshd configuration was restored; "
                                                        "the server still listens on its old port."), flow)
        guest(DROP_NEW.format("D", NEW_PORT))
        if cond.act == "kill":
            # Nobody is left to undo the change: the server's own rollback does, within its window.
            self.check.poll(f"{what}: the server's rollback ends the change within its window",
                            lambda: guest(LEFT).strip() == "", armed + LOGIN_WINDOW + cond.slack - time.time())
        self.settled(what, cond)
        if q.proc.poll() is None:
            q.close()

    def kept(self, change):
        """A change that goes through after the rows keeps its settings across a restart, and
        nothing of the rows comes back with it: a port change after the firewall's and login's
        rows, a login change after the port's."""
        check = self.check
        root = self.env["QUARN_TESTHOST_ROOT_USER"]
        q, _ = self.ipc()
        rid = save_testhost_server(q, name="root", user=root)
        if change == "port":
            flow = q.call("quick_ssh_login", timeout=240, id=rid, passwordLogin=False, rootLogin="prohibit-password")
            want, port = "permitrootlogin without-password\n", None
        else:
            flow = q.call("quick_ssh_port", timeout=240, id=rid, port=2222)
            want, port = "port 2222\n", 2222
        check(f"after the rows a {'login' if change == 'port' else 'port'} change goes through",
              flow.get("ok", {}).get("ok") is True, flow)
        # A login change that went through keeps its rules in a file of its own.
        kept = "/etc/ssh/sshd_config.d/00-quarn.conf" if change == "port" else None
        now_left = left(kept)
        check("nothing of it waits to undo it", now_left == "", now_left)
        testhost_restart(check)
        check.poll("after the restart a new login works", lambda: testhost_login_works(port), 120)
        now = guest(CONFIG)
        check("after the restart sshd -T shows the kept change", want in now, now)
        check("after the restart ufw is as before the rows", now.split("Status:")[1:] == self.before.split("Status:")[1:],
              (now, self.before))
        now_left = left(kept)
        check("after the restart nothing of the rows is left", now_left == "", now_left)
        check("quarn-ipc ends cleanly", q.close() == 0)


def run(change, rows):
    """The rows in order, then a kept change across a restart. A row that failed may have left the
    server locked or held: the test host goes back to its image before the next."""
    m = Matrix()
    for name in rows:
        failed = m.check.failed
        getattr(m, change)(name, CONDITIONS[name])
        if m.check.failed > failed:
            print(f"the row {change}, {name} failed: the test host goes back to its image", flush=True)
            subprocess.run([os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/reset"),
                            os.environ["QUARN_TEST_ENV_DIR"], "--image"], check=True, stdout=subprocess.DEVNULL)
            m.setup()
    m.kept(change)
    m.check.finish()
