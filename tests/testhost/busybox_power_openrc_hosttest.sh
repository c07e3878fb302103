#!/usr/bin/env bash
# Power, scheduled restarts, users' processes, swap, the system report and service starts on the
# OpenRC and BusyBox kind of test host, where BusyBox's tools and sysvinit's shutdown refuse GNU's
# and systemd's forms: each answer must be what the server did. The last group powers the guest
# off; the slot is then brought back by a reset to the default image.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"
trap 'bash "${QUARN_SOURCE_DIR}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image >/dev/null 2>&1 || true' EXIT

bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "root", env["QUARN_TESTHOST_ROOT_USER"], {})
started = time.monotonic()


def group(name):
    print(f"== {name} ({time.monotonic() - started:.0f} s)", flush=True)


def scheduled():
    return q.call("quick_state", id=sid, timeout=60).get("ok", {}).get("state", {})


group("a restart in 30 minutes under sysvinit's shutdown")
before = time.time()
reply = q.call("quick_power", id=sid, mode="reboot", when={"kind": "inMinutes", "minutes": 30}, timeout=60)
check("it answers at once with success", reply.get("ok", 1) is None and time.time() - before < 15, reply)
state = scheduled()
at = state.get("scheduledAt") or 0
check("the state shows it, as a reboot about 30 minutes ahead",
      state.get("scheduledMode") == "reboot" and abs(at - (before + 1800)) < 120, state)
check("it is cancelled", q.call("quick_cancel_shutdown", id=sid, timeout=60).get("ok", 1) is None)
state = scheduled()
check("and no longer shown, with no shutdown left waiting",
      state.get("scheduledAt") is None and root("pidof shutdown || echo none").strip() == "none", state)
reply = q.call("quick_power", id=sid, mode="poweroff", when={"kind": "at", "time": "23:59"}, timeout=60)
state = scheduled()
check("a power off at 23:59 is taken and shown as one",
      reply.get("ok", 1) is None and state.get("scheduledMode") == "poweroff" and state.get("scheduledAt"), (reply, state))
check("and cancelled", q.call("quick_cancel_shutdown", id=sid, timeout=60).get("ok", 1) is None)

group("a power request the server refuses is an error with its words, and holds nothing")
root("printf '#!/bin/sh\\necho \"shutdown: refused by this test\" >&2\\nexit 1\\n' > /opt/busybox/bin/shutdown; "
     "chmod 755 /opt/busybox/bin/shutdown")
reply = q.call("quick_power", id=sid, mode="poweroff", when={"kind": "now"}, timeout=60)
check("power off now answers the refusal", "shutdown: refused by this test" in str(reply.get("error")), reply)
check("the server's marker is given back", root("test -e /run/quarn-change && echo held || echo free") == "free\n")
reply = q.call("quick_power", id=sid, mode="reboot", when={"kind": "inMinutes", "minutes": 5}, timeout=60)
check("a scheduled restart answers the refusal too", "shutdown: refused by this test" in str(reply.get("error")), reply)
root("rm -f /opt/busybox/bin/shutdown; for t in shutdown poweroff; do for d in /sbin /usr/sbin; do "
     "[ -e $d/$t ] && mv $d/$t $d/$t.aside; done; done; true")
reply = q.call("quick_power", id=sid, mode="poweroff", when={"kind": "now"}, timeout=60)
check("a server with neither shutdown nor poweroff says so",
      reply.get("error") == "This server has neither shutdown nor poweroff.", reply)
reply = q.call("quick_power", id=sid, mode="reboot", when={"kind": "inMinutes", "minutes": 5}, timeout=60)
check("and cannot schedule", reply.get("error") == "This server has no shutdown command to schedule a restart with.", reply)
check("no marker holds it after the refusals", root("test -e /run/quarn-change && echo held || echo free") == "free\n")
root("for f in /sbin/*.aside /usr/sbin/*.aside; do [ -e \"$f\" ] && mv \"$f\" \"${f%.aside}\"; done; true")

group("users: the process count and delete of a user with a long name")
long_name = "quarn-longname-user"
root(f"useradd -m -s /bin/sh {long_name} && su -s /bin/sh {long_name} -c "
     "'sleep 600 >/dev/null 2>&1 & sleep 600 >/dev/null 2>&1 &'")
uid = int(root(f"id -u {long_name}"))
count = q.call("users_process_count", id=sid, user=long_name, timeout=60)
check("the count reads both processes from /proc", count.get("ok") == 2, count)
check("root's count is its processes", (q.call("users_process_count", id=sid, user="root").get("ok") or 0) > 5)
users = q.call("users_load", id=sid, timeout=120).get("ok", {}).get("directory", {}).get("users", [])
mine = [u for u in users if u.get("name") == long_name]
check("the overview counts them under the whole name", len(mine) == 1 and mine[0].get("processCount") == 2, mine)
reply = q.call("users_change", id=sid, change={"kind": "delete", "user": long_name, "removeHome": True,
                                               "killProcesses": True}, timeout=120)
check("the delete with its processes ended succeeds", "ok" in reply, reply)
check("the user and its processes are gone",
      root(f"getent passwd {long_name} || echo gone; ls -ln /proc | awk '$1 ~ /^d/ && $3 == {uid} && $NF ~ /^[0-9]+$/' | wc -l")
      .split() == ["gone", "0"], reply)

group("swap: the state and the remove read /proc/swaps")
# The container allows no swap of its own: a fixture over /proc/swaps stands for an active
# /swapfile, which the kernel then refuses to turn off.
root("dd if=/dev/zero of=/swapfile bs=1024 count=64 2>/dev/null; chmod 600 /swapfile; "
     "printf '/swapfile none swap sw 0 0\\n' >> /etc/fstab; "
     "printf 'Filename\\t\\t\\t\\tType\\t\\tSize\\t\\tUsed\\t\\tPriority\\n/swapfile                               file\\t\\t1048572\\t\\t2048\\t\\t-2\\n' > /root/swaps.fixture; "
     "mount --bind /root/swaps.fixture /proc/swaps")
state = q.call("quick_state", id=sid, timeout=60).get("ok", {}).get("state", {})
check("the state lists the swap file with its size and use in bytes",
      state.get("swaps") == [{"name": "/swapfile", "type": "file", "size": 1048572 * 1024, "used": 2048 * 1024}], state)
reply = q.call("quick_swap_remove", id=sid, timeout=120)
check("the remove fails with swapoff's words", "Could not turn off swap:" in str(reply.get("error")), reply)
check("and leaves the file and its fstab line",
      root("test -e /swapfile && echo file; grep -c '^/swapfile' /etc/fstab") == "file\n1\n")
root("umount /proc/swaps")
reply = q.call("quick_swap_remove", id=sid, timeout=120)
check("with no swap on, the remove deletes both", reply.get("ok", 1) is None
      and root("test -e /swapfile && echo file; grep -c '^/swapfile' /etc/fstab || true") == "0\n", reply)

group("the system report's process sections")
path = os.path.join(os.environ["WORK"], "report.txt")
reply = q.call("quick_report", id=sid, path=path, timeout=120)
text = open(path).read() if os.path.exists(path) else ""


def section(title):
    part = text.split(f"===== {title} =====\n", 1)
    return part[1].split("\n=====", 1)[0].strip().split("\n") if len(part) == 2 else []


for title in ("Top processes by CPU", "Top processes by memory"):
    rows = section(title)
    check(f"'{title}' lists processes with their owners",
          len(rows) > 3 and rows[0].split()[:3] == ["PID", "USER", "%CPU"]
          and any(r.split()[1:2] == ["root"] and r.split()[-1] in ("sshd", "nginx", "init") for r in rows[1:]), rows)
mem = [int(r.split()[4]) for r in section("Top processes by memory")[1:]]
check("the memory section is in order", mem == sorted(mem, reverse=True) and mem and mem[0] > 0, mem)

group("MariaDB under OpenRC: Debian's init script with the system's PATH")
reply = q.call("db_service", id=sid, engine="mariadb", action="start", timeout=240)
check("MariaDB starts through rc-service", reply.get("ok") == "MariaDB started.", reply)
check("and answers", root("mariadb -e 'select 1' -N 2>&1 || true").strip() == "1")
q.call("db_service", id=sid, engine="mariadb", action="stop", timeout=240)

group("PostgreSQL's install under OpenRC")
task = q.call("db_package_task", id=sid, engine="postgres", action="install", deleteData=False, timeout=120).get("ok")
end = q.task_end(task, timeout=900) if task else {}
check("the install task succeeds", end.get("exitCode") == 0, q.task_lines(task)[-15:] if task else task)
check("PostgreSQL is in the default runlevel and online",
      "postgresql" in root("rc-update show default") and " online " in root("pg_lsclusters -h"))

group("web servers: Caddy without an init script, the take-over and the renewal's reload")
detected = q.call("web_detect", id=sid, deep=False, timeout=120).get("ok", {})
caddy = detected.get("info", {}).get("engines", {}).get("caddy", {})
check("Caddy reads as having no service", caddy.get("installed") and caddy.get("active") == "no service", caddy)
reply = q.call("web_take_over", id=sid, **{"from": "nginx"}, engine="caddy", timeout=120).get("ok", {})
check("the take-over to Caddy fails before nginx is stopped",
      reply.get("ok") is False and "no service to start" in reply.get("text", ""), reply)
check("nginx still serves port 80", root("rc-service nginx status >/dev/null 2>&1 && echo up; "
                                         "netstat -ltn | grep -c ':80 '").split("\n")[0] == "up")
workers = root("pgrep -f 'nginx: worker' | sort")
task = q.call("certs_renew", id=sid, timeout=60).get("ok")
end = q.task_end(task, timeout=300) if task else {}
check("the renewal succeeds", end.get("exitCode") == 0, q.task_lines(task)[-10:] if task else task)
after = root("for i in $(seq 1 100); do w=$(pgrep -f 'nginx: worker' | sort); "
             f"[ -n \"$w\" ] && [ \"$w\" != '{workers.strip()}' ] && break; sleep 0.1; done; pgrep -f 'nginx: worker' | sort")
check("and nginx was reloaded through OpenRC (new workers)", after.strip() and after != workers, (workers, after))

group("power off now: the guest goes down")
boot = root("cat /proc/1/stat | cut -d' ' -f22").strip()
reply = q.call("quick_power", id=sid, mode="poweroff", when={"kind": "now"}, timeout=60)
check("power off now answers success", reply.get("ok", 1) is None, reply)
gone = False
for _ in range(120):
    probe = subprocess.run(["bash", "-c", f"timeout 5 ssh -i {env['QUARN_TESTHOST_KEY']} -o BatchMode=yes "
                            f"-o UserKnownHostsFile={env['QUARN_TESTHOST_KNOWN_HOSTS']} -o ConnectTimeout=3 "
                            f"root@{env['QUARN_TESTHOST_SSH_HOST']} 'cut -d\" \" -f22 /proc/1/stat'"],
                           capture_output=True, text=True)
    if probe.returncode != 0 or probe.stdout.strip() != boot:
        gone = True
        break
    time.sleep(1)
check("the guest went down", gone)

print(f"== done ({time.monotonic() - started:.0f} s)", flush=True)
q.close()
check.finish()
PY
