#!/usr/bin/env bash
# The ufw road through `fw_apply` on the isolated test host, each step checked with ufw's own
# listing: enabling refused without an SSH rule, allowing SSH, a guarded enable, rules with and
# without comments (a shell-looking comment stays text), comments edited, a v4/v6 pair deleted in
# one command, default policies (lock-out, nothing to change, guarded), logging, reload, the
# change lock, disable and reset; previews of prepended denies of application profiles.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import re
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
host = env["QUARN_TESTHOST_SSH_HOST"]
data = os.path.join(os.environ["WORK"], "data")
check = Checks()


def root(script):
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + host, "sh", "-e"],
        input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


q = QuarnIpc(data)
sid = q.call("server_save", server={
    "id": "", "name": "host", "host": host, "port": int(env["QUARN_TESTHOST_SSH_PORT"]),
    "username": env["QUARN_TESTHOST_NOPASSWD_USER"], "authMethod": "SSH Private Key",
    "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


def apply(op, timeout=150):
    reply = q.call("fw_apply", timeout=timeout, id=sid, op=op)
    return reply.get("ok", reply)


def numbered():
    return root("ufw status numbered")


def pairs():
    return q.call("fw_load", id=sid)["ok"]["pairs"]


fresh_verdict = f"No rule allows TCP port 22 from {link}, and the default incoming policy is deny."
check("enable without an SSH rule is refused", apply({"kind": "enableUfw"}) == {
    "kind": "lockout", "title": "Enabling the firewall now would lock you out",
    "reason": fresh_verdict + " New SSH logins on port 22 would be dropped as soon as the firewall starts."})
check("nothing ran", "Status: inactive" in numbered())

reply = apply({"kind": "allowSsh"})
check("allow SSH is done unguarded", reply["kind"] == "done" and reply["title"] == "Allow SSH (port 22)", reply)
check("the SSH rule is saved", "ufw allow 22/tcp comment 'SSH'" in root("ufw show added"), root("ufw show added"))

reply = apply({"kind": "enableUfw"})
check("enable is verified", reply["kind"] == "verified" and reply["message"].startswith("Enable firewall: done."), reply)
listing = numbered()
check("ufw is active with the SSH rule", "Status: active" in listing and "22/tcp" in listing, listing)

# A prepended deny of an application profile is judged on the profile's ports.
for app, lockout in (("Nginx Full", None),
                     ("OpenSSH", "Blocked by the rule \u201cDeny (silently drop) incoming OpenSSH (TCP 22) from anywhere\u201d.")):
    preview = q.call("fw_preview", id=sid, rules=[{"action": "deny", "toApp": app}], prepend=True)["ok"]
    check(f"a prepended deny of {app}: lock-out {lockout!r}", preview["lockout"] == lockout, preview)

reply = apply({"kind": "allowPort", "port": 80, "label": "HTTP"})
check("allow HTTP is done", reply == {"kind": "done", "title": "Allow HTTP (port 80)", "message": "Rule added"}, reply)
check("80/tcp allowed with its comment", re.search(r"80/tcp\s+ALLOW IN\s+Anywhere\s+# HTTP", numbered()), numbered())

root("rm -f /tmp/x")
reply = apply({"kind": "addRules", "rules": [{"proto": "tcp", "toPorts": "8080", "comment": "$(touch /tmp/x)"}], "prepend": False})
check("a rule with a shell-looking comment is added", reply["kind"] == "done", reply)
check("the comment is stored literally", "# $(touch /tmp/x)" in numbered(), numbered())
check("and nothing ran it", root("[ -e /tmp/x ] && echo yes || echo no").strip() == "no")

web = next(p for p in pairs() if p["primary"]["toPorts"] == "8080")
reply = apply({"kind": "editComment", "rule": web["primary"], "comment": "web app"})
check("the comment is updated", reply["kind"] == "done" and "# web app" in numbered(), (reply, numbered()))

http = next(p for p in pairs() if p["primary"]["toPorts"] == "80")
check("HTTP is a v4/v6 pair", http["twin"] is not None, http)
reply = apply({"kind": "delete", "rules": [http["primary"], http["twin"]]})
listing = numbered()
check("one command deletes both", reply["kind"] == "done" and not re.search(r"\] 80/tcp", listing), (reply, listing))

policies = {"incoming": "allow", "outgoing": "allow", "routed": "disabled"}
reply = apply({"kind": "setDefaults", **policies})
check("incoming allow is applied guarded", reply["kind"] == "verified", reply)
check("ufw reports it", "allow (incoming)" in root("ufw status verbose"))
check("the same policies again: nothing to change",
      apply({"kind": "setDefaults", **policies}) == {"kind": "nothing", "message": "Nothing to change."})
ssh = next(p for p in pairs() if p["primary"]["toPorts"] == "22")
reply = apply({"kind": "delete", "rules": [ssh["primary"]] + ([ssh["twin"]] if ssh["twin"] else [])})
check("the SSH rules go while the policy lets SSH in (guarded)", reply["kind"] == "verified", reply)
reply = apply({"kind": "setDefaults", "incoming": "deny", "outgoing": "allow", "routed": "disabled"})
check("deny without an SSH rule is a lock-out", reply == {
    "kind": "lockout", "title": "This default policy would lock you out",
    "reason": "With incoming traffic set to \u201cdeny\u201d, SSH needs its own allow rule. " + fresh_verdict}, reply)
check("SSH allowed again", apply({"kind": "allowSsh"})["kind"] == "done")
check("deny now applies guarded",
      apply({"kind": "setDefaults", "incoming": "deny", "outgoing": "allow", "routed": "disabled"})["kind"] == "verified")
check("ufw denies by default again", "deny (incoming)" in root("ufw status verbose"))

# A prepended deny of 22 from ::/0: this ufw answers "Skipping inserting existing rule (v6)" with
# exit status 0 and adds nothing, which is not a change done.
reply = apply({"kind": "addRules", "rules": [{"action": "deny", "proto": "tcp", "toPorts": "22", "fromAddr": "::/0"}],
               "prepend": True})
check("a deny ufw skips is answered as nothing changed, with ufw's words", reply == {
    "kind": "nothing", "message": "Add rule: nothing was changed. ufw answered: Skipping inserting existing rule (v6)"}, reply)
check("and ufw holds no such deny", not re.search(r"22/tcp \(v6\)\s+DENY", numbered()), numbered())

reply = apply({"kind": "setLogging", "level": "medium"})
check("logging set", reply["kind"] == "done" and "Logging: on (medium)" in root("ufw status verbose"), reply)
check("an unknown level fails the call", q.call("fw_apply", id=sid, op={"kind": "setLogging", "level": "Medium"}).get("error") == "Unknown logging level.")
check("reload is verified while active", apply({"kind": "reloadUfw"})["kind"] == "verified")

seen = len(q.events("fw-progress"))
first = q.send("fw_apply", id=sid, op={"kind": "reloadUfw"})
q.wait(lambda m: len(q.events("fw-progress")) > seen, timeout=60)
second = q.call("fw_apply", id=sid, op={"kind": "disableUfw"})
check("a second change while one runs is refused", second.get("error") == "Another firewall change is still running.", second)
check("the first still ends verified", q.reply(first, timeout=150)["ok"]["kind"] == "verified")

reply = apply({"kind": "disableUfw"})
check("disable is done", reply["kind"] == "done" and "Status: inactive" in numbered(), reply)
reply = apply({"kind": "resetUfw"})
check("reset is done and no rule is left", reply["kind"] == "done" and root("ufw show added").strip().endswith("(None)"),
      (reply, root("ufw show added")))
check("an undecodable op fails before anything runs",
      "error" in q.call("fw_apply", id=sid, op={"kind": "EnableUfw"}))
check("an unknown server fails", q.call("fw_apply", id="nope", op={"kind": "enableUfw"}).get("error") ==
      "This server is no longer in the library.")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
