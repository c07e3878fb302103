#!/usr/bin/env bash
# An update whose package apt cannot install (it depends on a package that does not exist),
# offered by a signed feed on loopback and installed through quarn-ipc: the answer quotes apt's
# own reason, and quarn-ipc's output stays one JSON line per message. The installer runs for real
# in the test host, never here: pkexec is a stand-in on PATH that copies the package there and
# runs the command it was given as root in the guest, after noting its arguments and its input.
set -euo pipefail
# A known state: an earlier test on the slot may have changed the guest (its locale, its sshd).
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" bin feed/www pkg/DEBIAN <<'PY'
import base64, json, os, shlex, subprocess, time
from ipc_driver import Checks, QuarnIpc, testhost_env, testhost_root, testhost_ssh

env = testhost_env()
work = os.environ["WORK"]
feed, www, pkg = (os.path.join(work, p) for p in ("feed", "feed/www", "pkg"))
check = Checks()

def run(*command, **options):
    subprocess.run(command, check=True, capture_output=True, **options)

# A package of a later version with a dependency no archive has.
with open(os.path.join(pkg, "DEBIAN", "control"), "w") as f:
    f.write("Package: quarn\nVersion: 9.9.9\nArchitecture: all\nMaintainer: t <t@example.com>\n"
            "Depends: libquarn-missing1 (>= 2)\nDescription: an update that cannot be installed\n")
deb = os.path.join(www, "quarn_9.9.9_amd64.deb")
run("dpkg-deb", "--root-owner-group", "--build", pkg, deb)

# The feed: over HTTPS with a CA of this test, signed with a key of this test.
run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
    "-subj", "/CN=quarn-test-ca", "-keyout", "ca.key", "-out", "ca.pem", cwd=feed)
run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
    "-keyout", "server.key", "-out", "server.csr", cwd=feed)
with open(os.path.join(feed, "ext.cnf"), "w") as f:
    f.write("subjectAltName=IP:127.0.0.1\n")
run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-days", "1", "-extfile", "ext.cnf", "-out", "server.pem", cwd=feed)
run("minisign", "-G", "-W", "-p", "update.pub", "-s", "update.key", cwd=feed)
run("minisign", "-S", "-s", "update.key", "-m", deb, cwd=feed)
server = subprocess.Popen(["python3", os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests/app/https_feed_server.py"),
                           www, os.path.join(feed, "server.pem"), os.path.join(feed, "server.key"),
                           os.path.join(feed, "port")])
try:
    port_file = os.path.join(feed, "port")
    deadline = time.monotonic() + 60
    while not os.path.exists(port_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    base = f"https://127.0.0.1:{open(port_file).read().strip()}"
    signature = open(deb + ".minisig").read()
    with open(os.path.join(www, "latest.json"), "w") as f:
        json.dump({"version": "9.9.9", "notes": "", "pub_date": "2025-01-02T03:04:05Z",
                   "platforms": {k: {"url": f"{base}/quarn_9.9.9_amd64.deb", "signature": signature}
                                 for k in ("linux-x86_64", "linux-aarch64")}}, f)

    bin_dir = os.path.join(work, "bin")
    ssh = " ".join(shlex.quote(word) for word in testhost_ssh(env))
    scp = ("scp -q -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes"
           f" -o UserKnownHostsFile={shlex.quote(env['QUARN_TESTHOST_KNOWN_HOSTS'])} -i {shlex.quote(env['QUARN_TESTHOST_KEY'])}"
           f" -P {env['QUARN_TESTHOST_SSH_PORT']}")
    guest = f"{env['QUARN_TESTHOST_ROOT_USER']}@{env['QUARN_TESTHOST_SSH_HOST']}"
    with open(os.path.join(bin_dir, "pkexec"), "w") as f:
        f.write(f"""#!/bin/sh
here=$(dirname "$0")
readlink /proc/self/fd/0 > "$here/stdin"
printf '%s\\n' "$@" > "$here/args"
for last; do :; done
{scp} "$last" {guest}:/root/update.deb || exit 1
command=
while [ $# -gt 1 ]; do command="$command $1"; shift; done
exec {ssh} "$command /root/update.deb"
""")
    os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)

    testhost_root("dpkg --purge quarn >/dev/null 2>&1 || true")
    q = QuarnIpc(os.path.join(work, "data"), env={
        "PATH": bin_dir + ":" + os.environ["PATH"],
        "QUARN_UPDATE_URL": base + "/latest.json",
        "QUARN_UPDATE_CA_FILE": os.path.join(feed, "ca.pem"),
        "QUARN_UPDATE_PUBKEY": base64.b64encode(open(os.path.join(feed, "update.pub"), "rb").read()).decode()})
    offer = q.call("plugin:updater|check")
    check("the feed offers 9.9.9", offer.get("ok", {}).get("version") == "9.9.9", offer)
    installed = q.call("plugin:updater|download_and_install", timeout=300, onEvent={"$channel": 1})
    error = installed.get("error", "")
    check("the answer says that the installer failed, and apt's reason",
          error == "The system installer failed (exit status 100):\n"
                   "quarn : Depends: libquarn-missing1 (>= 2) but it is not installable\n"
                   "E: Unable to correct problems, you have held broken packages.", installed)
    check("apt-get ran through env with the non-interactive front end",
          open(os.path.join(bin_dir, "args")).read().splitlines()[:5]
          == ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y"])
    check("the installer read nothing", open(os.path.join(bin_dir, "stdin")).read() == "/dev/null\n")
    check("quarn-ipc still answers", q.call("lock_state").get("ok") is False)
    q.close()
    # Every line quarn-ipc printed was read as JSON (a line that is not stops its reader, and the
    # answers above would not have come).
    check("quarn-ipc printed only its messages",
          all(isinstance(m, dict) for m in q.seen) and q.proc.returncode == 0, q.proc.returncode)
    check("the package is not installed", testhost_root("dpkg-query -W -f='${Status}' quarn 2>/dev/null || echo none") .strip() in ("none", ""))
finally:
    server.terminate()
    server.wait()
    testhost_root("rm -f /root/update.deb")
check.finish()
PY
