#!/usr/bin/env bash
# A server in trouble does not keep a lock-out, through quarn-ipc on the isolated test host (the
# default kind here; firewall_full_disk_openrc_hosttest.sh runs the firewall cases on the OpenRC
# kind). /var/lib/quarn is a small tmpfs, limited in size and in inodes, that the test fills once
# the rollback is armed:
# - a locked-out `enableUfw` (a DROP of TCP 22 from this machine in ufw's before.rules): the
#   restore still runs on time, a new login works after the deadline and the watch says restored;
# - a change that keeps SSH: the cancel still claims the rollback, so the answer is "verified"
#   with nothing left armed, never "reverted" while the change stays;
# - a marker of a change whose end lies 30 days ahead (a clock set back) does not refuse changes.
# On the default kind also:
# - a restart with the rollback's end time 100000 s ahead (the clock behind): the boot hook arms
#   the restore again for no more than its 60 s, so a new login works within that after the boot;
# - with /run full, the SSH port change fails in step 2 with "The configuration is unchanged."
#   and the login change's failed arm leaves none of its files behind.
# The lock-outs cut SSH on purpose: the guest is looked at through guest-exec, and the test ends
# with reset --image.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

status=0
bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY' || status=$?
import os
import time
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_guest as guest,
                        testhost_login_works, testhost_restart, ufw_drop_step, ufw_lockout_setup)

env = testhost_env()
openrc = os.environ.get("QUARN_TESTHOST_KIND") == "openrc"
check = Checks()
RB = "/var/lib/quarn/fw-rollback"
RESTORED = {"kind": "reverted",
            "message": "The server restored the previous firewall state. Your change was undone."}
DROP = ufw_lockout_setup(env)

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def apply_then_fill(op):
    """Sends the change, fills the disk once its rollback is armed (the change runs then), and
    answers its reply."""
    mark = len(q.seen)
    request = q.send("fw_apply", id=sid, op=op)
    q.wait(lambda m: m.get("event") == "fw-progress" and m["payload"]["text"].startswith("Applying: ")
           and any(m is n for n in q.seen[mark:]), timeout=60)
    fill_disk()
    return q.reply(request, timeout=150)["ok"]


def small_disk():
    """ufw off, the original before.rules, and an empty tmpfs of 512 KiB and 64 inodes on
    /var/lib/quarn."""
    guest("ufw --force disable >/dev/null; cp -p /root/before.rules.orig /etc/ufw/before.rules; "
          "umount /var/lib/quarn 2>/dev/null; rm -rf /var/lib/quarn; mkdir -p /var/lib/quarn && "
          "mount -t tmpfs -o size=512k,nr_inodes=64,mode=755 quarn-small /var/lib/quarn")


def fill_disk():
    """Every block and every inode of /var/lib/quarn taken."""
    guest("dd if=/dev/zero of=/var/lib/quarn/fill bs=4k 2>/dev/null; "
          "i=0; while touch /var/lib/quarn/f$i 2>/dev/null; do i=$((i+1)); done")
    full = guest("touch /var/lib/quarn/probe 2>&1; mkdir /var/lib/quarn/probe.d 2>&1; df -i /var/lib/quarn | tail -n 1")
    check("/var/lib/quarn is full (no file, no folder can be made)",
          full.count("No space left on device") == 2, full)


def no_rollback_left(case):
    armed = guest(f"ls {RB}; systemctl list-units --all --no-legend 'quarn-fw-rollback-*' 2>/dev/null; "
                  "pgrep -f 'timeout 6[0] tail' 2>/dev/null")
    check(f"{case}: no rollback folder, timer or waiter is left", armed.strip() == "", armed)


# 1. The disk fills once the rollback is armed; the restore is due with it full.
small_disk()
guest(ufw_drop_step(DROP))
reply = apply_then_fill({"kind": "enableUfw"})
if not check("full disk, locked out: the change is reverting", reply["kind"] == "reverting", reply):
    check.finish()
check("full disk, locked out: new logins are cut", not testhost_login_works())
check.poll("full disk: a new login works after the deadline", testhost_login_works,
           reply["deadline"] / 1000 + 15 - time.time())
check("full disk: ufw is inactive again", "Status: inactive" in guest("ufw status"))
seen = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=reply["rollbackId"],
              deadline=reply["deadline"])["ok"]
check("full disk: the watch says restored", seen == RESTORED, seen)
no_rollback_left("full disk, restored")

# 2. The disk fills once the rollback is armed; the check passes and the cancel runs with it full.
small_disk()
reply = apply_then_fill({"kind": "enableUfw"})
check("full disk, SSH kept: the change is verified, not reverted",
      reply["kind"] == "verified" and reply["message"].endswith("The automatic rollback was cancelled."), reply)
check("full disk, SSH kept: ufw stays active", "Status: active" in guest("ufw status"))
no_rollback_left("full disk, cancelled")
guest("umount /var/lib/quarn; ufw --force disable >/dev/null")

# 3. A marker whose end lies 30 days ahead (taken before the clock was set back) refuses nothing.
guest("ln -sfn \"t0|$(( $(date +%s) + 2592000 ))|A fail2ban install\" /run/quarn-change")
reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "allowPort", "port": 8080, "label": "Web"})
check("a marker 30 days ahead is ignored", reply.get("ok", {}).get("kind") in ("done", "verified"), reply)
check("and removed", guest("readlink /run/quarn-change").strip() == "")

if not openrc:
    # 4. A restart with the rollback's end 100000 s ahead: armed again for no more than 60 s.
    guest(f"rm -rf {RB}; {ufw_drop_step(DROP)}")
    reply = q.call("fw_apply", timeout=150, id=sid, op={"kind": "enableUfw"})["ok"]
    if not check("clock behind: the change is reverting", reply["kind"] == "reverting", reply):
        check.finish()
    rid = reply["rollbackId"]
    guest(f"echo $(( $(date +%s) + 100000 )) > {RB}/{rid}/ends")
    testhost_restart(check)
    booted = time.time()
    check("clock behind: the restart came before the end of the window (its timer went with it)",
          booted < reply["deadline"] / 1000, reply["deadline"] / 1000 - booted)
    check.poll("clock behind: a new login works within the window after the boot", testhost_login_works, 75)
    check("clock behind: the login came no later than 75 s after the boot", time.time() - booted <= 75,
          time.time() - booted)
    seen = q.call("fw_rollback_watch", timeout=250, id=sid, rollbackId=rid, deadline=0)["ok"]
    check("clock behind: the watch says restored", seen == RESTORED, seen)
    guest("cp -p /root/before.rules.orig /etc/ufw/before.rules; ufw --force disable >/dev/null")

    # 5. /run full during the SSH flows (the root login, whose sudo needs nothing in /run).
    rid_root = save_testhost_server(q, name="root", user=env["QUARN_TESTHOST_ROOT_USER"])
    files = "md5sum /etc/ssh/sshd_config; ls /etc/ssh /etc/ssh/sshd_config.d; sshd -T | grep '^port '"
    before = guest(files)
    guest("mount -o remount,size=$(( $(df -k /run | awk 'NR==2{print $3}') + 256 ))k /run; "
          "dd if=/dev/zero of=/run/quarn-test-fill bs=4k 2>/dev/null; true")
    full = guest("sh -c 'printf x > /run/quarn-probe' 2>/dev/null || echo FULL; rm -f /run/quarn-probe")
    check("/run is full", full.strip() == "FULL", full)
    flow = q.call("quick_ssh_port", timeout=200, id=rid_root, port=2222)["ok"]
    steps = [e for e in q.events("quick-steps") if e["op"] == "sshPort"][-1]["steps"]
    check("/run full: the port change fails in step 2 with the configuration unchanged",
          flow["ok"] is False and flow["summary"] == "Step 2 failed. The configuration is unchanged.", flow)
    check("/run full: step 2 says why in a sentence of its own",
          steps[1]["detail"].startswith(("Could not record what sshd -T shows in /run/quarn-ssh-before: ",
                                         "Could not write the verification marker /run/quarn-ssh-verify: ")),
          steps[1])
    flow = q.call("quick_ssh_login", timeout=200, id=rid_root, passwordLogin=True, rootLogin="yes")["ok"]
    check("/run full: the login change fails in step 2 with nothing changed",
          flow["ok"] is False and flow["summary"] == "Step 2 failed. Nothing was changed.", flow)
    left = guest("ls /run | grep '^quarn-' | grep -v '^quarn-test-fill$'; "
                 "ls /etc/ssh/quarn-rollback.sh /etc/systemd/system/quarn-ssh-rollback-boot.service 2>/dev/null")
    check("/run full: nothing of either change is left behind", left.strip() == "", left)
    guest("rm -f /run/quarn-test-fill")
    check("/run full: sshd's configuration and ports are as before",
          guest(files).replace("quarn-sshd-backup.tar\n", "") == before.replace("quarn-sshd-backup.tar\n", ""),
          (before, guest(files)))
    check("/run full: a new login works", testhost_login_works())

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
# The lock-outs and the full /run leave the host unfit for the next test.
"${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image >/dev/null
exit "$status"
