#!/usr/bin/env bash
# The firewall view through quarn-ipc on the isolated test host: the fresh host (ufw inactive,
# firewalld installed and stopped), an active ufw with rules and a second sshd port, previews
# judged on the kept reading without touching the server, the default-policy warning once the
# SSH rules are gone, a running firewalld, and the refusals (no sudo, unknown id, bad arguments).
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import re
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
link = env["QUARN_TESTHOST_LINK_ADDR"]
data = os.path.join(os.environ["WORK"], "data")
check = Checks()
LQ, RQ = "\u201c", "\u201d"


def root(script):
    """Runs a set-up script on the host as root through its key login; its output."""
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + env["QUARN_TESTHOST_SSH_HOST"], "sh", "-e"],
        input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: set-up on the host: {script!r}: {done.stderr}")
    return done.stdout


q = QuarnIpc(data)


def save(name, user):
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TESTHOST_SSH_HOST"],
        "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": user,
        "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


sid = save("sudo", env["QUARN_TESTHOST_NOPASSWD_USER"])
nosudo = save("nosudo", env["QUARN_TESTHOST_NOSUDO_USER"])


def load(what):
    reply = q.call("fw_load", id=sid)
    if not check(what + ": fw_load answers", "ok" in reply, reply):
        check.finish()
    return reply["ok"]


# Fresh host: ufw inactive with no rules, firewalld installed and stopped (read offline).
view = load("fresh host")
check("the view's keys in their order", list(view) == [
    "snapshot", "session", "backend", "sshPort", "sshPorts", "verdict", "sshOpenToAll", "httpOpen",
    "httpsOpen", "pairs", "sessionZone", "firewalldSshAllowed", "firewalldSshPermanent"], list(view))
check("backend ufw while ufw is inactive and firewalld stopped", view["backend"] == "ufw", view["backend"])
check("the session comes from the link address on host0, port 22",
      view["session"] == {"clientIp": link, "serverIp": env["QUARN_TESTHOST_SSH_HOST"], "port": 22,
                          "iface": "host0"}, view["session"])
snap = view["snapshot"]
check("both tools found, probe complete", snap["hasUfw"] and snap["hasFirewalld"] and snap["complete"], snap["tools"])
check("firewalld stopped, its zones read offline", not snap["firewalldRunning"]
      and "public" in [z["name"] for z in snap["zones"]] and snap["defaultZone"] == "public", snap["zones"][:1])
check("no rules, no pairs", snap["rules"] == [] and view["pairs"] == [])
check("the fresh verdict", view["verdict"] == {
    "allowed": False,
    "reason": f"No rule allows TCP port 22 from {link}, and the default incoming policy is deny."}, view["verdict"])
check("the connection's zone is the default zone public", view["sessionZone"] == "public", view["sessionZone"])

# ufw active with rules, and a second sshd port.
root("""printf 'Port 22\\nPort 2222\\n' > /etc/ssh/sshd_config.d/quarn-ports.conf
systemctl restart ssh
ufw allow 22/tcp
ufw --force enable
ufw allow proto udp from 10.0.0.0/8 to any port 6000:6007
ufw deny proto tcp from 192.0.2.0/24 to any port 80
ufw allow 443/tcp comment 'web only'
""")
listing = root("ufw status numbered")
view = load("active ufw")
rules = view["snapshot"]["rules"]
numbered = {}
for line in listing.splitlines():
    m = re.match(r"^\[\s*(\d+)\]\s+(.*?)\s+(ALLOW|DENY|REJECT|LIMIT)", line)
    if m:
        numbered[int(m.group(1))] = m.group(2).strip()
check("every rule carries the number and To column ufw lists",
      len(rules) == len(numbered) == 6
      and all(r["number"] == i + 1 and r["displayTo"] == numbered[i + 1] and r["exact"] for i, r in enumerate(rules)),
      (listing, [(r["number"], r["displayTo"]) for r in rules]))
check("the rules' fields read exactly", [(r["action"], r["proto"], r["toPorts"], r["fromAddr"], r["family"]) for r in rules] == [
    ("allow", "tcp", "22", "any", "v4"), ("allow", "udp", "6000:6007", "10.0.0.0/8", "v4"),
    ("deny", "tcp", "80", "192.0.2.0/24", "v4"), ("allow", "tcp", "443", "any", "v4"),
    ("allow", "tcp", "22", "any", "v6"), ("allow", "tcp", "443", "any", "v6")], rules)
check("the comment is read from ufw's rule files", rules[3]["comment"] == "web only", rules[3])
pairs = view["pairs"]
ssh_pair = pairs[0]
check("v4 and v6 twins paired", len(pairs) == 4 and ssh_pair["twin"] is not None
      and ssh_pair["twin"]["family"] == "v6" and ssh_pair["twin"]["number"] == 5
      and pairs[1]["twin"] is None, [p["id"] for p in pairs])
check("the SSH pair is described and touches SSH",
      ssh_pair["description"] == "Allow incoming TCP port 22 from anywhere" and ssh_pair["touchesSsh"], ssh_pair)
check("the verdict names the SSH rule", view["verdict"] == {
    "allowed": True, "reason": f"Allowed by the rule {LQ}Allow incoming TCP port 22 from anywhere{RQ}."}, view["verdict"])
check("both sshd ports are protected", view["sshPorts"] == [22, 2222], view["sshPorts"])
check("SSH is not open to all while 2222 is closed", view["sshOpenToAll"] is False)
check("HTTPS open to all, HTTP not", view["httpsOpen"] and not view["httpOpen"])

# Previews judge on the kept reading and change nothing.
deny = {"action": "deny", "proto": "tcp", "toPorts": "22", "fromAddr": link}
preview = q.call("fw_preview", id=sid, rules=[deny], prepend=True)
check("a prepended deny from this machine warns", preview.get("ok") == {
    "commands": [f"ufw prepend deny in proto tcp from {link} to any port 22"],
    "descriptions": [f"Deny (silently drop) incoming TCP port 22 from {link}"],
    "problem": None,
    "lockout": f"Blocked by the rule {LQ}Deny (silently drop) incoming TCP port 22 from {link}{RQ}."}, preview)
appended = q.call("fw_preview", id=sid, rules=[deny], prepend=False)
check("the same deny appended does not", appended.get("ok", {}).get("lockout", 1) is None, appended)
bad = q.call("fw_preview", id=sid, rules=[{"toPorts": "70000"}], prepend=False)
check("a bad port is the problem", bad.get("ok", {}).get("problem") ==
      f"{LQ}70000{RQ} is not a valid port, range or list. Ports are 1\u201365535.", bad)
refused = q.call("fw_preview", id=sid, rules=[{"action": "drop"}], prepend=False)
check("an undecodable rule refuses the call", str(refused.get("error", "")).startswith(
    "invalid args `rules` for command `fw_preview`: unknown variant `drop`"), refused)
missing = q.call("fw_preview", id=sid, rules=[])
check("fw_preview without prepend is refused",
      str(missing.get("error", "")).endswith("command fw_preview missing required key prepend"), missing)
check("the server's rules are unchanged", root("ufw status numbered") == listing)

# The SSH rules gone (ufw off, so that set-up keeps its way in): the default-policy warning.
root("ufw disable\nufw delete allow 22/tcp\n")
view = load("without SSH rules")
check("no rule allows SSH now", view["verdict"]["allowed"] is False, view["verdict"])
warning = q.call("fw_defaults_lockout", id=sid, incoming="reject")
check("reject would lock this machine out", warning.get("ok") ==
      f"No rule allows TCP port 22 from {link}, and the default incoming policy is reject.", warning)
check("deny is in force: no warning", "ok" in q.call("fw_defaults_lockout", id=sid, incoming="deny")
      and q.call("fw_defaults_lockout", id=sid, incoming="deny")["ok"] is None)
check("an unknown policy is refused", str(q.call("fw_defaults_lockout", id=sid, incoming="drop").get("error", "")).startswith(
    "invalid args `incoming` for command `fw_defaults_lockout`:"))
check("a server never loaded gives no warning",
      q.call("fw_defaults_lockout", id="never", incoming="reject").get("ok", 1) is None)

# firewalld running, ufw off.
root("systemctl start firewalld\n")
view = load("running firewalld")
check("backend firewalld", view["backend"] == "firewalld", view["backend"])
check("firewalld read running", view["snapshot"]["firewalldRunning"] is True)
check("the connection arrives in public, which lets SSH in, in the permanent configuration too",
      view["sessionZone"] == "public" and view["firewalldSshAllowed"] is True and view["firewalldSshPermanent"] is True,
      (view["sessionZone"], view["firewalldSshAllowed"], view["firewalldSshPermanent"]))

# Refusals.
denied = q.call("fw_load", id=nosudo)
check("without sudo fw_load fails with what sudo printed",
      "error" in denied and "sudo" in str(denied["error"]), denied)
check("an unknown id fails before any remote work",
      q.call("fw_load", id="no-such-server").get("error") == "This server is no longer in the library.")
status = q.close()
check("quarn-ipc ends cleanly", status == 0, status)
check.finish()
PY
