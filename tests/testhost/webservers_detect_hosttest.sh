#!/usr/bin/env bash
# Web-server detection through quarn-ipc on the isolated test host (nginx running on port 80,
# Apache installed and stopped, PHP-FPM): a quick then a deep run as root, the apt refresh stamp
# made once in ten minutes, a later quick run keeping the test results, and a login without sudo.
# QUARN_CAPTURE_DIR=folder keeps the detection script's real output, quick and deep, as root and
# as quarn-nosudo, as the parser's fixtures.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server

env = testhost_env()
check = Checks()
source = os.environ["QUARN_SOURCE_DIR"]


def on_host(script, user=None):
    """Runs a script on the host (as root unless told) through its key login; its output."""
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         (user or env["QUARN_TESTHOST_ROOT_USER"]) + "@" + env["QUARN_TESTHOST_SSH_HOST"], "sh", "-s"],
        input=script, capture_output=True, text=True, timeout=300)
    return done.stdout


q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))


def save(name, user):
    return save_testhost_server(q, name, user)


root = save("root", env["QUARN_TESTHOST_ROOT_USER"])
nosudo = save("nosudo", env["QUARN_TESTHOST_NOSUDO_USER"])
on_host("systemctl start php8.2-fpm")


def detect(sid, deep):
    reply = q.call("web_detect", id=sid, deep=deep, timeout=240)
    if not check(f"web_detect deep={deep} answers", "ok" in reply, reply):
        check.finish()
    return reply["ok"]


# Quick, as root.
quick = detect(root, False)
info = quick["info"]
check("the reply's keys", list(quick) == ["info", "canSudo"] and quick["canSudo"] is True, list(quick))
check("the record's keys", list(info) == ["family", "isRoot", "hasIpv6", "hasSs", "webUser", "phpSockets",
                                          "sitesAvailable", "engines", "ports"], list(info))
check("apt-get, as root, the web user", (info["family"], info["isRoot"], info["webUser"]) == ("apt-get", True, "www-data"), info)
check("engines in order", list(info["engines"]) == ["nginx", "apache", "caddy"], list(info["engines"]))
nginx, apache = info["engines"]["nginx"], info["engines"]["apache"]
version = on_host("nginx -v 2>&1 | sed 's|.*nginx/||'").strip()
package = on_host("dpkg-query -W -f='${Version}' nginx").strip()
check("nginx installed, running, on at boot", (nginx["installed"], nginx["active"], nginx["enabled"], nginx["service"])
      == (True, "active", "enabled", "nginx"), nginx)
check("nginx's package and versions", (nginx["package"], nginx["version"], nginx["installedVersion"])
      == ("nginx", version, package), nginx)
check("a quick run has no candidate and no test", nginx["candidateVersion"] == "" and nginx["testExit"] is None, nginx)
check("apache installed and stopped", (apache["installed"], apache["active"], apache["service"], apache["package"])
      == (True, "inactive", "apache2", "apache2"), apache)
caddy = info["engines"]["caddy"]
check("caddy installed and stopped", (caddy["installed"], caddy["active"], caddy["enabled"], caddy["service"], caddy["package"])
      == (True, "inactive", "disabled", "caddy", "caddy"), caddy)
port80 = [p for p in info["ports"] if p["port"] == 80]
check("port 80: one record of nginx on both families", len(port80) == 1 and port80[0]["addresses"] == ["0.0.0.0", "[::]"]
      and port80[0]["engine"] == "nginx" and port80[0]["process"] == "nginx" and port80[0]["pid"].isdigit(), port80)
check("port 22 is sshd's, no engine", any(p["port"] == 22 and p["engine"] is None for p in info["ports"]), info["ports"])
check("php-fpm's socket", "/run/php/php8.2-fpm.sock" in info["phpSockets"], info["phpSockets"])
check("Debian's sites folders", info["sitesAvailable"] == ["nginx", "apache"], info["sitesAvailable"])

# Deep, as root: tests, candidates, the apt refresh stamp.
on_host("rm -f /var/cache/quarn-apt-update.stamp")
deep = detect(root, True)["info"]
for name in ("nginx", "apache", "caddy"):
    engine = deep["engines"][name]
    check(f"{name}'s test passed", engine["testExit"] == 0 and engine["testOutput"] != "", engine)
check("nginx -t's own words", "test is successful" in deep["engines"]["nginx"]["testOutput"], deep["engines"]["nginx"])
check("a candidate version", deep["engines"]["nginx"]["candidateVersion"] != "", deep["engines"]["nginx"])
stamp = on_host("stat -c %Y /var/cache/quarn-apt-update.stamp 2>/dev/null").strip()
check("the refresh stamp is written", stamp != "", stamp)
on_host("touch -d '-2 minutes' /var/cache/quarn-apt-update.stamp")
before = on_host("stat -c %Y /var/cache/quarn-apt-update.stamp").strip()
detect(root, True)
check("a second deep run within ten minutes leaves it", on_host("stat -c %Y /var/cache/quarn-apt-update.stamp").strip() == before)

# A later quick run keeps what the deep one measured.
later = detect(root, False)["info"]["engines"]["nginx"]
check("the quick run keeps the test", later["testExit"] == 0 and later["testOutput"] == deep["engines"]["nginx"]["testOutput"], later)
check("and the candidate", later["candidateVersion"] == deep["engines"]["nginx"]["candidateVersion"], later)

# The web user may make a socket in /run/php whose name holds line breaks and detection lines of
# its own: for root and through sudo (dash) the detection stays what the server has.
on_host("""su -s /bin/sh www-data -c 'python3 -c "import socket; socket.socket(socket.AF_UNIX).bind(\\"/run/php/a\\\\nG|webuser|quarn-nosudo\\\\nE|caddy|active|active\\\\nb.sock\\")"'""")
check("the forged socket exists", on_host("ls /run/php | grep -c '^E|caddy'").strip() == "1")
sudo = save("sudo", None)
for who, sid in (("root", root), ("sudo", sudo)):
    seen = detect(sid, False)["info"]
    check(f"{who}: the web user and caddy as they are", (seen["webUser"], seen["engines"]["caddy"]["active"])
          == ("www-data", "inactive"), seen)
    check(f"{who}: only the real sockets", "/run/php/php8.2-fpm.sock" in seen["phpSockets"]
          and not any("\n" in s or "b.sock" in s for s in seen["phpSockets"]), seen["phpSockets"])
on_host("find /run/php -name 'a*b.sock' -exec rm -f {} +")

# Without sudo: no root, no tests.
plain = detect(nosudo, True)
check("no sudo", plain["canSudo"] is False and plain["info"]["isRoot"] is False, plain)
check("no test results", all(e["testExit"] is None for e in plain["info"]["engines"].values()), plain["info"]["engines"])
check("still the engines", plain["info"]["engines"]["nginx"]["active"] == "active", plain["info"]["engines"])

check("an unknown server", q.call("web_detect", id="nope", deep=False).get("error") == "This server is no longer in the library.")
check("deep is required", "error" in q.call("web_detect", id=root))

capture = os.environ.get("QUARN_CAPTURE_DIR")
if capture:
    fixtures = os.path.join(source, "tests", "fixtures", "webservers")
    quick = open(os.path.join(fixtures, "detect_quick.sh")).read()
    for kind, script in (("quick", quick), ("deep", quick.replace("\nDEEP=0\n", "\nDEEP=1\n", 1))):
        for who, user in (("root", None), ("nosudo", env["QUARN_TESTHOST_NOSUDO_USER"])):
            with open(os.path.join(capture, f"detect_{kind}_{who}.txt"), "w") as out:
                out.write(on_host(script, user))
q.close()
check.finish()
PY
