#!/usr/bin/env bash
# Names a login chooses on the OpenRC and BusyBox kind of test host (BusyBox's stat, base64, tar
# and awk first on PATH), through a sudo login: processes whose short names hold line breaks and
# the replies' markers hold UDP ports; the ports listing names each whole beside the rest as it
# was, the detail shows each one's port, and TERM of each stops it alone. Compress with BusyBox's
# tar keeps names with backslashes and line breaks as they are. The overview lists disks mounted at
# hostile names whole, the certificate listing a certificate's hostile DNS names, and the users
# listing accounts and groups by hostile names; failed logins by names a client chooses are each read
# whole from the address they came from; the log rotation survey lists big log files and a rule
# file by hostile names whole. Nothing a name holds runs.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import base64
import os
import shlex
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, testhost_ssh, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "nopw", env["QUARN_TESTHOST_NOPASSWD_USER"], {})
nosudo = env["QUARN_TESTHOST_NOSUDO_USER"]
RAN = "/tmp/quarn-hostile-ran"

HOLDER = """import base64, os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[2])))
with open("/tmp/quarn-hostile-%s.pid" % sys.argv[2], "w") as f:
    f.write(str(os.getpid()))
with open("/proc/self/comm", "wb") as f:
    f.write(base64.b64decode(sys.argv[1]))
time.sleep(3600)
"""
NAMES = ["a\n@@CG\n", "x\ntcp LISTEN 0", "t\tab", "\\n\\0101", "p|SOCK|x", "-lead", "q'u\"d", "$(id)",
         "@@END", "NOSS", "SS", "\",pid=1,fd=3))", "x\U0001F40D"]


def as_user(user, script):
    return subprocess.run(testhost_ssh(env, user) + [script], capture_output=True, text=True, timeout=60).stdout


root("printf '%s' " + shlex.quote(base64.b64encode(HOLDER.encode()).decode()) +
     " | base64 -d > /usr/local/bin/quarn-hostile.py")
before = q.call("ports_list", id=sid, timeout=120)["ok"]
check("the ports listing reads on this kind", before.get("kind") == "ports" and before["ports"], before)
ids_before = {p["id"] for p in before["ports"]}

pids = []
for i, name in enumerate(NAMES):
    port = 41000 + i
    args = " ".join(shlex.quote(a) for a in [name, "n" * 240, "$(touch " + RAN + ")"])
    as_user(nosudo, f"setsid python3 /usr/local/bin/quarn-hostile.py {base64.b64encode(name.encode()).decode()} "
                    f"{port} {args} </dev/null >/dev/null 2>&1 &")
    pid = ""
    for _ in range(100):
        pid = root(f"cat /tmp/quarn-hostile-{port}.pid 2>/dev/null; true").strip()
        if pid and root(f"cat /proc/{pid}/comm 2>/dev/null; true").strip() != "python3":
            break
        time.sleep(0.1)
    pids.append(int(pid))

after = q.call("ports_list", id=sid, timeout=120)["ok"]
by_id = {p["id"]: p for p in after.get("ports", [])}
for i, name in enumerate(NAMES):
    p = by_id.get(f"udp|127.0.0.1:{41000 + i}", {})
    check(f"port of {name!r} held by it, named whole",
          [(o["name"], o["pid"]) for o in p.get("owners", [])] == [(name.encode()[:15].decode(errors="ignore"), pids[i])], p)
check("the other ports are as they were",
      {i for i in by_id if not i.startswith("udp|127.0.0.1:410")} == ids_before, sorted(by_id))

for i, name in enumerate(NAMES):
    detail = q.call("process_detail", id=sid, pid=pids[i], user=nosudo)["ok"]
    check(f"detail of {name!r} shows its port", detail.get("ports") == [f"UDP 127.0.0.1:{41000 + i}"], detail)
    ticks = root(f"tr '\\n' ' ' < /proc/{pids[i]}/stat | awk '{{ sub(/^.*\\) /, \"\"); print $20 }}'").strip()
    outcome = q.call("process_signal", id=sid, pid=pids[i], startTicks=ticks, user=nosudo, name="p",
                     signal="TERM")["ok"]
    check(f"TERM of {name!r} stops it", outcome.get("title") == "Process stopped", outcome)
    alive = root(" ".join(f"kill -0 {p} 2>/dev/null && echo {p};" for p in pids[i + 1:]) + " true").split()
    check(f"and no other", alive == [str(p) for p in pids[i + 1:]], alive)

folder = "/tmp/quarn-hostile-compress"
files = ["a\\nb", "c\\0101", "line\nbreak", "p|ipe", "-lead", "$(touch ran)", "`touch ran`", "@@END"]
as_user(env["QUARN_TESTHOST_NOPASSWD_USER"], f"rm -rf {folder} && mkdir {folder} && cd {folder} && " +
        " && ".join(f"touch ./{shlex.quote(f)}" for f in files))
done = q.call("files_op", id=sid, sudo=False, op={"op": "compress", "dir": folder, "names": files,
                                                   "archiveName": "all.tar.gz", "format": ".tar.gz"})
check("BusyBox's tar packs every name", "ok" in done, done)
listed = as_user(env["QUARN_TESTHOST_NOPASSWD_USER"],
                 f"cd {folder} && python3 -c 'import tarfile; print(repr(sorted(tarfile.open(\"all.tar.gz\").getnames())))'")
check("each name as it is", listed.strip() == repr(sorted("./" + f for f in files)), listed)
check("nothing a name holds ran", root(f"ls {RAN} {folder}/ran 2>/dev/null || true; rm -rf {folder}") == "")

# Mount points and devices by hostile names: overlay mounts at folders of /mnt, each with a source of
# its own; the overview lists each disk whole (BusyBox's df printed a line break raw: a forged disk)
# beside the others as they were.
MOUNTS = ["a\nDF|/dev/forged|ext4|999999999|1|999999998|/forged",
          "b\nDISK|Zm9yZ2Vk|ZXh0NA==|4096|999999|1|1|L2Zvcmdl", "t\tab", "\\n\\0101", "p|ipe", "-lead",
          "q'u\"d", "$(id)", "`touch " + RAN + "`", "@@END", "END|1", "%s%%d", "sp ace", "back\\slash", "n" * 240,
          "x\U0001F40D"]


def disks():
    metrics = q.call("overview_metrics", id=sid, timeout=60).get("ok") or {}
    return {d["mount"]: d for d in metrics.get("disks", [])}


before = disks()
check("the overview lists the root disk", "/" in before, before)
make = "mkdir -p /tmp/quarn-hm/l\n"
for i, name in enumerate(MOUNTS):
    make += (f"mkdir -p -- /tmp/quarn-hm/u{i} /tmp/quarn-hm/w{i} {shlex.quote('/mnt/' + name)}\n"
             f"mount -t overlay -o lowerdir=/tmp/quarn-hm/l,upperdir=/tmp/quarn-hm/u{i},workdir=/tmp/quarn-hm/w{i} "
             f"{shlex.quote(f'hm {i}|{name}')} {shlex.quote('/mnt/' + name)}\n")
root(make)
after = disks()
for i, name in enumerate(MOUNTS):
    d = after.pop("/mnt/" + name, {})
    check(f"disk {name!r} listed whole", (d.get("device"), d.get("fsType")) == (f"hm {i}|{name}", "overlay"), d)
check("the other disks are as they were",
      {m: (d["device"], d["fsType"]) for m, d in after.items()} == {m: (d["device"], d["fsType"]) for m, d in before.items()},
      sorted(after))
root("for m in $(awk '$2 ~ /^\\/mnt\\// { print $2 }' /proc/self/mounts); do "
     "umount \"$(printf \"$(printf '%s' \"$m\" | sed 's/%/%%/g')\")\"; done; rm -rf /tmp/quarn-hm; "
     "find /mnt -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +")

# A certificate that nginx names, whose DNS names hold what a certificate may; the listing holds each
# whole, as the certificate's own, beside the other certificates as they were.
SANS = ["a.test", "x.test, DNS:forged.test", "sp ace.test", "line\nDNS:forged.test", "t\tab", "\\n\\0101", "p|ipe",
        "-lead", "q'u\"d", "$(id)", "`touch " + RAN + "`", "@@END", "END|1", "CERT|Lw==|nginx|x|||", "n" * 240, "x\U0001F40D"]


def der_length(n):
    return bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])


names = b"".join(b"\x82" + der_length(len(n.encode())) + n.encode() for n in SANS)
general_names = (b"\x30" + der_length(len(names)) + names).hex()


def certs():
    listed = q.call("certs_load", id=sid, timeout=120).get("ok") or {}
    return listed, {c["path"]: c for c in listed.get("certs", [])}


_, certs_before = certs()
pem = "/etc/ssl/certs/quarn-hostile-san.pem"
root(f"openssl req -x509 -newkey rsa:2048 -nodes -days 9 -subj /CN=subject.test "
     f"-addext subjectAltName=DER:{general_names} -keyout /dev/null -out {pem} 2>/dev/null\n"
     f"mkdir -p /etc/nginx/snippets; printf 'ssl_certificate %s;\\n' {pem} > /etc/nginx/snippets/quarn-hostile-san.conf\n")
listing, certs_after = certs()
check("the certificate listing is whole", listing.get("complete") is True, listing)
check("each DNS name whole, as the certificate's own", certs_after.pop(pem, {}).get("domains") == SANS, listing)
check("the other certificates are as they were", certs_after == certs_before, sorted(certs_after))
root(f"rm -f {pem} /etc/nginx/snippets/quarn-hostile-san.conf")
check("nothing a name holds ran", root(f"ls {RAN} 2>/dev/null || true") == "")

# Accounts and groups by the names useradd takes with --badname, read through BusyBox's sh and
# tools: each listed whole beside the others as they were; disabling one disables it alone.
ACCOUNTS = ["\\n\\0101", "p|ipe", "q'u", "$(id)", "`touch " + RAN + "`", "@@END", "@@PASSWD", "END|1", "SEC|PASSWD|",
            "x\U0001F40D"]
GROUPS = ["g|p", "g$(id)", "@@GEND", "SEC|GROUP|"]


def directory():
    return (q.call("users_load", id=sid, timeout=120).get("ok") or {}).get("directory", {})


users_before = directory()
check("the users listing is whole", users_before.get("complete") is True, users_before)
root("".join(f"useradd --badname -M -c {shlex.quote('g|$(id) @@END')} -- {shlex.quote(n)}\n" for n in ACCOUNTS) +
     "".join(f"groupadd -- {shlex.quote(g)}\n" for g in GROUPS))
users_after = directory()
check("the users listing is whole with the names", users_after.get("complete") is True, users_after)
listed = {u["name"]: u for u in users_after.get("users", [])}
for n in ACCOUNTS:
    check(f"account {n!r} listed whole", (listed.get(n) or {}).get("gecos") == "g|$(id) @@END"
          and listed[n].get("primaryGroup") == n, listed.get(n))


def without_process_count(account):
    return {k: v for k, v in account.items() if k != "processCount"}


check("the other accounts are as they were",
      {k: without_process_count(v) for k, v in listed.items() if k not in ACCOUNTS} ==
      {u["name"]: without_process_count(u) for u in users_before.get("users", [])}, sorted(listed))
group_names = {g["name"] for g in users_after.get("groups", [])}
check("each group listed whole", set(GROUPS) | set(ACCOUNTS) <= group_names, sorted(group_names))
check("the other groups are as they were",
      group_names - set(GROUPS) - set(ACCOUNTS) == {g["name"] for g in users_before.get("groups", [])})
changed = q.call("users_change", id=sid, change={"kind": "account", "user": "@@END", "enabled": False}, timeout=60)
check("disabling '@@END' answers", "ok" in changed, changed)
now = {u["name"]: u for u in directory().get("users", [])}
check("'@@END' alone is disabled", sorted(n for n, u in now.items() if u.get("accountDisabled")) == ["@@END"],
      sorted(n for n, u in now.items() if u.get("accountDisabled")))
check("nothing a name holds ran", root(f"ls {RAN} 2>/dev/null || true") == "")

# Failed password tries (rsyslog's auth.log on this kind) with names a client chooses, one claiming
# another address: each listed whole, from this side of the link, which alone is the offender.
root("if [ -x /etc/init.d/fail2ban ]; then rc-service fail2ban stop >/dev/null 2>&1 || true; fi")
TRIED = ["evil from 10.9.9.9 port 1", "@@F2B", "@@END", "x from 10.9.9.9 port 2 ssh2"]
askpass = os.path.join(os.environ["WORK"], "askpass")
with open(askpass, "w") as f:
    f.write("#!/bin/sh\necho wrong\n")
os.chmod(askpass, 0o700)
for name in TRIED:
    subprocess.run(["ssh", "-o", "BatchMode=no", "-o", "StrictHostKeyChecking=yes",
                    "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-p", env["QUARN_TESTHOST_SSH_PORT"],
                    "-o", "ConnectTimeout=10", "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password",
                    "-o", "NumberOfPasswordPrompts=1", "-l", name, env["QUARN_TESTHOST_SSH_HOST"], "true"],
                   env=dict(os.environ, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=":0"),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
failed = {}


def all_tried():
    global failed
    failed = q.call("users_failed", id=sid, timeout=60).get("ok") or {}
    return len(failed.get("entries", [])) >= len(TRIED)


check.poll("the tries are listed", all_tried, 30)
check("each tried name whole, from this side of the link",
      sorted((e["user"], e["ip"]) for e in failed.get("entries", [])) ==
      sorted((n, env["QUARN_TESTHOST_LINK_ADDR"]) for n in TRIED), failed)
check("this side alone is the offender",
      [o["ip"] for o in failed.get("offenders", [])] == [env["QUARN_TESTHOST_LINK_ADDR"]], failed)

# Big log files and a rotation rule file by hostile names, found and sized by BusyBox's find and du:
# each listed whole with its size, beside the big files listed before.
LOGS = ["a\nBIG|99999999|L2V0Yy9wYXNzd2Q=", "t\tab", "\\n\\0101 p|ipe", "-lead", "q'u\"d $(id)",
        "`touch quarn-hostile-ran`", "@@END", "END|1", "n" * 240, "x\U0001F40D"]
RULE_FILE = "/etc/logrotate.d/r|$(id)\n@@END"
survey_before = q.call("logs_rotation", id=sid, timeout=120).get("ok") or {}
big_before = {b["path"] for b in survey_before.get("bigFiles", [])}
root("mkdir -p /var/log/quarn-h /etc/logrotate.d\n" +
     "".join(f"head -c 9437184 /dev/zero > {shlex.quote('/var/log/quarn-h/' + n)}\n" for n in LOGS) +
     f"printf '/var/log/quarn-h/*.log {{\\n  weekly\\n  rotate 3\\n}}\\n' > {shlex.quote(RULE_FILE)}\n")
survey = q.call("logs_rotation", id=sid, timeout=120).get("ok") or {}
big = {b["path"]: b["bytes"] for b in survey.get("bigFiles", [])}
for n in LOGS:
    check(f"big log file {n!r} listed whole with its size", big.pop("/var/log/quarn-h/" + n, None) == 9437184, survey)
check("the other big files are ones listed before", set(big) <= big_before, sorted(big))
rules = [r for r in survey.get("rules", []) if r["file"] == RULE_FILE]
check("the rule file listed whole with its rule",
      [(r["paths"], r["frequency"]) for r in rules] == [(["/var/log/quarn-h/*.log"], "weekly")], survey.get("rules"))
root(f"rm -rf /var/log/quarn-h; rm -f -- {shlex.quote(RULE_FILE)}")
check("no log file's name ran", root("find / -xdev -name quarn-hostile-ran 2>/dev/null | head -n 5") == "")
check.finish()
PY
