#!/usr/bin/env bash
# Site and PHP changes on a full disk, through quarn-ipc on the isolated test host with a sudo
# login (a sudo password). Each folder the change writes to is a small tmpfs, limited in size and
# in inodes, whose blocks are filled (inodes stay free, so a file can still be made and stays
# empty, as on a real full disk):
# - a site created with its document root's parent full: "Could not write …/index.html; nothing
#   was changed.", no configuration, no link, no folder left;
# - a site file saved with the web server's backup folder full (ten whole copies of the file in
#   it): "Could not back up …; nothing was changed.", the file and the ten copies as they were,
#   no empty copy among them;
# - php.ini saved with the PHP backup folder full: "Could not back up …", php.ini as it was, no
#   copy left.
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

# 2. A site file saved with the web server's backup folder full of ten whole copies.
site = "/etc/nginx/sites-available/shop"
old = "server {\n    listen 8095;\n    return 200 \"old\";\n}\n"
root(f"cat > {site} <<'EOF'\n{old}EOF\nln -sfn {site} /etc/nginx/sites-enabled/shop && systemctl reload nginx")
copies = "\n".join(f"cp -p {site} _etc_nginx_sites-available_shop.2025030{i}-120000-1 && "
                   f"touch -d '2025-03-0{i + 1} 12:00' _etc_nginx_sites-available_shop.2025030{i}-120000-1"
                   for i in range(10))
with full("/var/backups/quarn/webserver", copies):
    before = listing("/var/backups/quarn/webserver")
    check("ten whole copies to begin with", before.count(f"{len(old)} ./_etc_nginx_sites-available_shop.") == 10, before)
    reply = q.call("web_file_save", id=sid, path=site, engine="nginx", text="server { listen 8096; }", timeout=120)
    answer = reply.get("ok", {})
    check("the save stops before any change",
          (answer.get("succeeded"), answer.get("output")) ==
          (False, f"Could not back up {site}; nothing was changed."), reply)
    after = listing("/var/backups/quarn/webserver")
    check("the backups are the ten whole copies, no empty one among them", after == before, (before, after))
check("the site file is as it was", root(f"cat {site}") == old)
check("nginx serves the old site", root("curl -s http://127.0.0.1:8095/ || true") == "old")

# 3. php.ini saved with the PHP backup folder full.
ini = "/etc/php/8.2/cli/php.ini"
sum_before = root(f"md5sum {ini}")
with full("/var/backups/quarn/php"):
    original = q.call("rt_php_ini_file", id=sid, line="8.2", path=ini, timeout=120)["ok"]
    reply = q.call("rt_php_ini_file_save", id=sid, line="8.2", sapi="cli", path=ini,
                   text=original + "; checked by Quarn\n", timeout=120)
    check("the save stops: the backup failed", reply.get("error", "").startswith(f"Could not back up {ini}"), reply)
    copies_left = listing("/var/backups/quarn/php")
    check("no copy is left in the backup folder", copies_left == "", copies_left)
check("php.ini is as it was", root(f"md5sum {ini}") == sum_before)

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
