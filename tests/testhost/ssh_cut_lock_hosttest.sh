#!/usr/bin/env bash
# One change that can cut SSH at a time per server, through quarn-ipc on the isolated test host
# (ufw active allowing 22 and 8080, sshd on 22): a guarded firewall change sent during each of the
# SSH port change's first three steps is refused, in this process at once and on the server by
# its marker, which a second data folder reads; the port change is refused while a firewall
# rollback is armed, from this process and from a second data folder, and so is a restart; the
# port change is refused while a second data folder's firewall change runs. After the rollback
# window a new login works on the port sshd listens on, and ufw holds what the pages reported.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest, testhost_login_works

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
check = Checks()
RB = "/var/lib/quarn/fw-rollback"
BUSY_PORT = "The SSH port change is running on this server until "
BUSY_FW = "A firewall change is running on this server until "
# From its third step on, the port change's rollback is armed on the server, which names that.
SSH_PENDING = "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration at "
PENDING = "A rollback of an earlier firewall change is pending on this server until "


def sshd_ports():
    return [int(line.split()[1]) for line in guest("sshd -T | grep '^port '").splitlines()]


def ufw_ports():
    """The ports ufw allows (IPv4 rules), as its status lists them."""
    ports = set()
    for line in guest("ufw status").splitlines():
        words = line.split()
        if len(words) >= 2 and words[1] == "ALLOW" and "(v6)" not in line:
            ports.add(words[0].split("/")[0])
    return ports


def library(data):
    q = QuarnIpc(data)
    return q, save_testhost_server(q)


def follow_port(q, sid, port):
    """Points a library's record at the port sshd moved to."""
    server = next(s for s in q.call("servers_list")["ok"] if s["id"] == sid)
    server["port"] = port
    q.call("server_save", server=server, secrets={})


def gate(command, words):
    """Holds each run of the guest's command whose arguments hold these words until the gate opens:
    a change paused there is between two of its steps."""
    guest(f"""[ -f {command}.real ] || mv {command} {command}.real
cat > {command} <<'GATE'
#!/bin/sh
case " $* " in *" {words} "*) touch /run/quarn-gate-hit; while [ -f /run/quarn-gate ]; do sleep 0.1; done;; esac
exec {command}.real "$@"
GATE
chmod 755 {command}; rm -f /run/quarn-gate-hit; touch /run/quarn-gate""")
    return command


def held():
    return check.poll("the change reaches the gate", lambda: guest("ls /run/quarn-gate-hit 2>/dev/null").strip() != "", 60)


def open_gate():
    guest("rm -f /run/quarn-gate")


def remove_gate(command):
    """Once nothing runs the wrapper any more."""
    guest(f"mv {command}.real {command}")


guest("ufw allow 22/tcp >/dev/null && ufw allow 8080/tcp >/dev/null && ufw --force enable >/dev/null "
      "&& cp -p /etc/ufw/before.rules /root/before.rules.orig")
q, sid = library(os.path.join(os.environ["WORK"], "data"))
q2, sid2 = library(os.path.join(os.environ["WORK"], "data2"))

# 1. The port change, paused in each of its first three steps (at the free-port check, the
# backup, the firewall's opening of the new port), and a guarded change sent then: refused by this
# process at once, and by the server's marker to the second data folder.
port = 22
for step, new_port, command, words in ((0, 2222, "/usr/bin/ss", "sport = :2222"),
                                       (1, 2223, "/usr/bin/tar", "-cpf /etc/ssh/quarn-sshd-backup.tar.new"),
                                       (2, 2224, "/usr/sbin/ufw", "allow 2224/tcp")):
    gated = gate(command, words)
    flow = q.send("quick_ssh_port", id=sid, port=new_port)
    if held():
        refused = q.call("fw_apply", timeout=60, id=sid, op={"kind": "reloadUfw"})
        check(f"step {step + 1}: this process refuses the firewall change at once",
              refused.get("error", "").startswith(BUSY_PORT), refused)
        check(f"step {step + 1}: the server's marker names the port change",
              guest("readlink /run/quarn-change").strip().endswith("|The SSH port change"))
        other = q2.call("fw_apply", timeout=90, id=sid2, op={"kind": "reloadUfw"})
        other = other.get("ok", other)
        check(f"step {step + 1}: a second data folder's change is refused by the server's marker",
              other.get("kind") == "failed"
              and other.get("message", "").startswith(BUSY_PORT if step < 2 else SSH_PENDING), other)
    open_gate()
    done = q.reply(flow, timeout=300)["ok"]
    remove_gate(gated)
    check(f"step {step + 1}: the port change went through", done["ok"] is True
          and done["newPort"] == new_port, done)
    check(f"step {step + 1}: sshd listens on {new_port} only", sshd_ports() == [new_port], sshd_ports())
    check(f"step {step + 1}: ufw allows {new_port} and 8080, not {port}",
          {str(new_port), "8080"} <= ufw_ports() and str(port) not in ufw_ports(), ufw_ports())
    check(f"step {step + 1}: the marker is gone", guest("readlink /run/quarn-change").strip() == "")
    check(f"step {step + 1}: no rollback was armed", guest(f"ls {RB} 2>/dev/null").strip() == "")
    follow_port(q2, sid2, new_port)
    port = new_port
last_refusal = time.time()

# 2. A firewall rollback armed (new logins dropped by a rule ufw loads from before.rules): the port
# change and a restart are refused, from this process and from a second data folder.
ESTABLISHED = "-A ufw-before-input -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"
DROP = f"-A ufw-before-input -p tcp -s {link} --dport {port} -j DROP"
guest(f"sed -i 's|^{ESTABLISHED}$|&\\n{DROP}|' /etc/ufw/before.rules")
before = ufw_ports()
first = q.call("fw_apply", timeout=150, id=sid, op={"kind": "reloadUfw"})["ok"]
if not check("the reload is reverting", first["kind"] == "reverting", first):
    check.finish()
refused = q.call("quick_ssh_port", timeout=60, id=sid, port=2300)
check("this process refuses the port change while its rollback is armed",
      refused.get("error", "").startswith(PENDING), refused)
refused = q.call("quick_power", timeout=60, id=sid, mode="reboot", when={"kind": "now"})
check("and a restart", refused.get("error", "").startswith(PENDING), refused)
guest(f"cp -p /root/before.rules.orig /etc/ufw/before.rules; iptables -D {DROP[3:]}")
check.poll("new logins work again while the rollback waits", lambda: testhost_login_works(port), 15)
flow = q2.call("quick_ssh_port", timeout=150, id=sid2, port=2300)["ok"]
steps = [e for e in q2.events("quick-steps") if e["op"] == "sshPort"][-1]["steps"]
check("a second data folder's port change is refused in its first step", flow["ok"] is False
      and flow["summary"] == "Step 1 failed. Nothing was changed." and steps[0]["state"] == "failed"
      and steps[0]["detail"].startswith(PENDING), (flow, steps[0]))
refused = q2.call("quick_power", timeout=60, id=sid2, mode="reboot", when={"kind": "now"})
check("and its restart", refused.get("error", "").startswith(PENDING), refused)
check("sshd kept its port", sshd_ports() == [port], sshd_ports())
check.poll("the rollback fires", lambda: guest(f"ls {RB}/{first['rollbackId']}/fired 2>/dev/null").strip() != "",
     first["deadline"] / 1000 + 15 - time.time())
watch = q.call("fw_rollback_watch", timeout=200, id=sid, rollbackId=first["rollbackId"],
               deadline=first["deadline"])["ok"]
check("the watch says restored", watch.get("kind") == "reverted", watch)
check("ufw holds what it held", ufw_ports() == before, (ufw_ports(), before))

# 3. A second data folder's firewall change runs (paused at its own command): the port change is
# refused by the server's marker in its first step.
gated = gate("/usr/sbin/ufw", "9090")
change = q2.send("fw_apply", id=sid2, op={"kind": "allowPort", "port": 9090, "label": "Web"})
if held():
    flow = q.call("quick_ssh_port", timeout=150, id=sid, port=2300)["ok"]
    steps = [e for e in q.events("quick-steps") if e["op"] == "sshPort"][-1]["steps"]
    check("the port change is refused in its first step while another data folder's change runs",
          flow["ok"] is False and steps[0]["state"] == "failed" and steps[0]["detail"].startswith(BUSY_FW),
          (flow, steps[0]))
open_gate()
reply = q2.reply(change, timeout=150)["ok"]
remove_gate(gated)
check("that change is made", reply["kind"] == "done" and reply["message"] == "Rule added", reply)
check("sshd kept its port", sshd_ports() == [port], sshd_ports())

# After the window: a new login on sshd's port, and ufw as the pages reported it.
wait = last_refusal + 70 - time.time()
if wait > 0:
    time.sleep(wait)  # the rollback window: no restore may come back after it
check("70 s on, a new login works on the port sshd listens on", testhost_login_works(sshd_ports()[0]))
check("ufw allows sshd's port, 8080 and 9090, none of the old SSH ports",
      ufw_ports() == {str(port), "8080", "9090"}, ufw_ports())
check("no rollback folder is left", guest(f"ls {RB} 2>/dev/null").strip() == "")
check("q2 ends cleanly", q2.close() == 0)
check("quarn-ipc ends cleanly", q.close() == 0)
# sshd no longer listens on 22: the next test on this slot starts from the image.
reset = subprocess.run([os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/reset"),
                        os.environ["QUARN_TEST_ENV_DIR"], "--image"], capture_output=True, text=True)
check("the host is reset", reset.returncode == 0, reset.stderr[-2000:])
check.finish()
PY
