#!/usr/bin/env bash
# The OpenLiteSpeed install through quarn-ipc on the isolated test host, with its repository
# set-up script served by a stand-in on the host's loopback: the script is fetched into a private
# folder and run from there (its marker written, nothing left in /tmp, a link planted at the old
# fixed path untouched), and the task then fails at installing the package, which Debian lacks.
# The Caddy install refuses a repository key (a stand-in made here) whose fingerprint is not the
# pinned one, writing no keyring and no source list.
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
import tempfile
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


root(r"""
mkdir -p /srv/stand-in
printf '#!/bin/bash\necho "set-up ran from $(dirname "$0")" > /root/ols-repo-marker\n' > /srv/stand-in/setup.sh
systemd-run --unit quarn-stand-in python3 -m http.server 8765 --bind 127.0.0.1 --directory /srv/stand-in >/dev/null 2>&1
for i in $(seq 50); do curl -fs -o /dev/null http://127.0.0.1:8765/setup.sh && break; sleep 0.2; done
ln -s /etc/passwd /tmp/quarn-litespeed-repo.sh
""")
with tempfile.TemporaryDirectory() as home:
    gpg = ["gpg", "--homedir", home, "--batch", "--quiet"]
    subprocess.run(gpg + ["--passphrase", "", "--quick-gen-key", "Stand-in <stand-in@example.test>", "ed25519", "sign",
                          "1d"], check=True, capture_output=True)
    key = subprocess.run(gpg + ["--armor", "--export"], check=True, capture_output=True, text=True).stdout
root("cat > /srv/stand-in/caddy.asc <<'KEY'\n" + key + "KEY\n"
     "printf 'deb [signed-by=/usr/share/keyrings/caddy-stable-archive-keyring.gpg] http://127.0.0.1:8765 ./\\n' "
     "> /srv/stand-in/caddy.list\n")
tmp_before = root("ls -A /tmp | sort")
passwd = root("sha256sum /etc/passwd")

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"),
             env={"QUARN_OLS_REPO_SCRIPT_URL": "http://127.0.0.1:8765/setup.sh",
                  "QUARN_CADDY_KEY_URL": "http://127.0.0.1:8765/caddy.asc",
                  "QUARN_CADDY_LIST_URL": "http://127.0.0.1:8765/caddy.list"})
sid = save_testhost_server(q)



def install(engine):
    reply = q.call("web_install", id=sid, engine=engine, timeout=120)
    if not check(f"the {engine} install starts a task", "ok" in reply, reply):
        check.finish()
    task = reply["ok"]
    end = q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == task
                 and m["payload"]["exitCode"] is not None, timeout=900)
    return end["payload"]["exitCode"], "\n".join(
        line for u in q.events("task-update") if u["id"] == task for line in u["lines"])


code, log = install("ols")
marker = root("cat /root/ols-repo-marker 2>/dev/null || true")
check("the set-up script ran from a private folder", marker.startswith("set-up ran from /tmp/tmp.") and marker.strip() !=
      "set-up ran from /tmp", marker)
check("the task fails at the package", code != 0 and "openlitespeed" in log
      and "ERROR: installing OpenLiteSpeed failed (exit " in log, log[-1500:])
check("nothing is left in /tmp", root("ls -A /tmp | sort") == tmp_before, root("ls -A /tmp"))
check("the planted link is untouched", root("readlink /tmp/quarn-litespeed-repo.sh") == "/etc/passwd\n"
      and root("sha256sum /etc/passwd") == passwd)
check("no policy is left behind", root("test -e /usr/sbin/policy-rc.d || echo none") == "none\n")

code, log = install("caddy")
check("a key without the pinned fingerprint is refused", code != 0 and
      "The Caddy repository key does not have the pinned fingerprint; nothing was installed." in log
      and "ERROR: installing Caddy failed (exit " in log, log[-1500:])
check("no keyring and no list written", root("ls /usr/share/keyrings/caddy-stable-archive-keyring.gpg "
                                             "/etc/apt/sources.list.d/caddy-stable.list 2>/dev/null || true") == "")
check("nothing is left in /tmp after it either", root("ls -A /tmp | sort") == tmp_before, root("ls -A /tmp"))
root("systemctl stop quarn-stand-in || true")
q.close()
check.finish()
PY
