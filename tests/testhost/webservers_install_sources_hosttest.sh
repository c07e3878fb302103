#!/usr/bin/env bash
# The OpenLiteSpeed install through quarn-ipc on the isolated test host, with its repository
# set-up script served by a stand-in on the host's loopback: the script is fetched into a private
# folder and run from there (its marker written, nothing left in /tmp, a link planted at the old
# fixed path untouched), and the task then fails at installing the package, which Debian lacks.
# Caddy, removed first, comes from a stand-in of its repository on the host's loopback: a flat
# repository (apt-ftparchive) signed with a key made there, holding Debian's caddy package
# rebuilt with a version suffix. Its key is refused while its fingerprint is not the pinned one
# (no keyring, no source list written); with the pin set to it, the suffixed caddy is installed.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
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
# The stand-in repository, with apt going to this host's loopback directly rather than through
# the apt proxy on the link.
stand_in = root(r"""
mkdir -p /srv/stand-in/repo /root/caddy-deb
cd /root/caddy-deb
apt-get update -qq >/dev/null 2>&1
apt-get download caddy >/dev/null 2>&1
dpkg-deb -R caddy_*.deb unpacked
sed -i 's/^Version: .*/&+quarn1/' unpacked/DEBIAN/control
dpkg-deb -b unpacked /srv/stand-in/repo/ >/dev/null
export GNUPGHOME=/root/stand-in-gnupg
mkdir -m 700 $GNUPGHOME
gpg --batch --quiet --passphrase '' --quick-gen-key "Stand-in <stand-in@example.test>" ed25519 sign 1d 2>/dev/null
gpg --armor --export > /srv/stand-in/caddy.asc
cd /srv/stand-in/repo
apt-ftparchive packages . > Packages
apt-ftparchive release . > Release
gpg --batch --yes --clearsign -o InRelease Release 2>/dev/null
printf 'deb [signed-by=/usr/share/keyrings/caddy-stable-archive-keyring.gpg] http://127.0.0.1:8765/repo ./\n' > /srv/stand-in/caddy.list
echo 'Acquire::http::Proxy::127.0.0.1 "DIRECT";' > /etc/apt/apt.conf.d/02quarn-stand-in
gpg --with-colons --list-keys | awk -F: '$1 == "fpr" {print $10; exit}'
dpkg-deb -f /srv/stand-in/repo/caddy_*.deb Version
""").split()
tmp_before = root("ls -A /tmp | sort")
passwd = root("sha256sum /etc/passwd")

fingerprint, suffixed = stand_in
sources = {"QUARN_OLS_REPO_SCRIPT_URL": "http://127.0.0.1:8765/setup.sh",
           "QUARN_CADDY_KEY_URL": "http://127.0.0.1:8765/caddy.asc",
           "QUARN_CADDY_LIST_URL": "http://127.0.0.1:8765/caddy.list"}
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"), env=sources)
sid = save_testhost_server(q)



def run_task(command, engine):
    reply = q.call(command, id=sid, engine=engine, timeout=120)
    if not check(f"{command} {engine} starts a task", "ok" in reply, reply):
        check.finish()
    task = reply["ok"]
    return q.task_end(task, 900)["exitCode"], "\n".join(q.task_lines(task))


def install(engine):
    return run_task("web_install", engine)


def uninstall(engine):
    return run_task("web_uninstall", engine)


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

code, log = uninstall("caddy")
check("Caddy is removed first", code == 0 and "Caddy was removed." in log, log[-1000:])
code, log = install("caddy")
check("a key without the pinned fingerprint is refused", code != 0 and
      "The Caddy repository key does not have the pinned fingerprint; nothing was installed." in log
      and "ERROR: installing Caddy failed (exit " in log, log[-1500:])
check("no keyring and no list written", root("ls /usr/share/keyrings/caddy-stable-archive-keyring.gpg "
                                             "/etc/apt/sources.list.d/caddy-stable.list 2>/dev/null || true") == "")
check("nothing is left in /tmp after it either", root("ls -A /tmp | sort") == tmp_before, root("ls -A /tmp"))

# With the pin set to the stand-in's key: the repository is set up and its caddy installed, left
# stopped since nginx holds port 80.
q.close()
q = QuarnIpc(os.path.join(os.environ["WORK"], "pinned"), env=dict(sources, QUARN_CADDY_KEY_FINGERPRINT=fingerprint))
sid = save_testhost_server(q)
code, log = install("caddy")
check("the pinned key's repository installs the suffixed caddy", code == 0
      and root("dpkg-query -W -f='${Version}' caddy") == suffixed and suffixed.endswith("+quarn1"), log[-2000:])
check("left stopped beside nginx", "WARNING: Caddy is installed, but port 80 is in use by nginx." in log, log[-1000:])
check("the keyring and the list are written, readable by all", root(
    "stat -c %A /usr/share/keyrings/caddy-stable-archive-keyring.gpg /etc/apt/sources.list.d/caddy-stable.list"
    ).split() == ["-rw-r--r--"] * 2 and root("cat /etc/apt/sources.list.d/caddy-stable.list")
      == root("cat /srv/stand-in/caddy.list"))
check("nothing is left in /tmp", root("ls -A /tmp | sort") == tmp_before, root("ls -A /tmp"))
root("systemctl stop quarn-stand-in || true")
q.close()
check.finish()
PY
