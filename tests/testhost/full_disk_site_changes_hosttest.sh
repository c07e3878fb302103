#!/usr/bin/env bash
# Site and PHP changes on a full disk, through quarn-ipc on the isolated test host with a sudo
# login (a sudo password). Each folder the change writes to is a small tmpfs, limited in size and
# in inodes, whose blocks are filled (inodes stay free, so a file can still be made and stays
# empty, as on a real full disk):
# - a site created with its document root's parent full: "Could not write …/index.html; nothing
#   was changed.", no configuration, no link, no folder left.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_full_folder as full,
                        testhost_root as root)

env = testhost_env()
check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "sudo", env["QUARN_TESTHOST_SUDOPW_USER"], {"sudo": env["QUARN_TESTHOST_PASSWORD"]})


def listing(folder):
    return root(f"cd {folder} && find . -type f ! -name fill -printf '%s %p\\n' | sort")


# 1. Site creation with the document root's parent full.
with full("/var/www/full"):
    reply = q.call("web_create_site", id=sid, site={"domains": ["full.test"], "root": "/var/www/full/new/site"},
                   timeout=120)
    answer = reply.get("ok", {}).get("result", {})
    check("the creation fails with the page named",
          (answer.get("succeeded"), answer.get("output")) ==
          (False, "Could not write /var/www/full/new/site/index.html; nothing was changed."), reply)
    check("no folder is left in the full root", root("ls -A /var/www/full") == "fill\n", root("ls -A /var/www/full"))
left = root("ls /etc/nginx/sites-available /etc/nginx/sites-enabled | grep -c full.test || true")
check("no site configuration or link is left", left == "0\n", left)

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
