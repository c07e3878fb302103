#!/usr/bin/env bash
# Saving and restoring web-server configuration files through quarn-ipc on the isolated test host:
# a broken nginx site is saved (the test fails, nothing is reloaded, nginx still serves the old
# site, the file holds the new text and the answer names the backup), then restored from that
# backup; restore paths outside the file's own backups are refused before any connection; eleven
# saves of one file and three of a file whose name it begins keep ten and three copies; a login
# with a sudo password saves exactly the text.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


site = "/etc/nginx/sites-available/shop"
old = 'server {\n    listen 8095;\n    return 200 "old";\n}\n'
root(f"""cat > {site} <<'EOF'
{old}EOF
ln -sf {site} /etc/nginx/sites-enabled/shop
printf 'server {{ listen 8096; }}\\n' > {site}.conf
nginx -t 2>/dev/null && systemctl reload nginx
""")


def serves():
    return root("curl -s http://127.0.0.1:8095/ || true")


check("nginx serves the old site", serves() == "old", serves())

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))


def save_server(name, user, secrets):
    return save_testhost_server(q, name, user, secrets)


sid = save_server("nopw", env["QUARN_TESTHOST_NOPASSWD_USER"], {})
sudo = save_server("sudo", env["QUARN_TESTHOST_SUDOPW_USER"], {"sudo": env["QUARN_TESTHOST_PASSWORD"]})


def save(path, text, server=None):
    reply = q.call("web_file_save", id=server or sid, path=path, engine="nginx", text=text, timeout=120)
    if not check(f"web_file_save {path} answers", "ok" in reply, reply):
        check.finish()
    return reply["ok"]


# A broken site: saved, not reloaded, still served as before, the backup named.
broken = 'server {\n    listen 8095;\n    return 200 "new";\n    no_such_directive;\n}'
result = save(site, broken)
check("the result's keys", list(result) == ["transportOk", "testOk", "reload", "rolledBack", "backupPath", "output",
                                            "succeeded", "summary"], list(result))
check("the test fails, nothing is rolled back or reloaded",
      (result["transportOk"], result["testOk"], result["rolledBack"], result["reload"], result["succeeded"])
      == (True, False, False, "", False), result)
check("nginx's own words", "no_such_directive" in result["output"], result["output"])
check("the summary", result["summary"] == "Configuration test failed.", result["summary"])
check("nginx still serves the old site", serves() == "old", serves())
check("the file holds the new text and a final newline", root(f"cat {site}") == broken + "\n")
check("the link in sites-enabled is still a link", root("test -L /etc/nginx/sites-enabled/shop && echo link") == "link\n")
backup = result["backupPath"]
check("the backup is named after the file", backup.startswith("/var/backups/quarn/webserver/_etc_nginx_sites-available_shop.20"),
      backup)
check("it holds the old content", root(f"cat '{backup}'") == old)

# Paths that are not this file's own backups: refused before any connection, the file untouched.
for bad in ("/var/backups/quarn/webserver/../../../../etc/shadow", "/var/backups/quarn/webserverx/f",
            "/var/backups/quarn/webserver-x/" + backup.rsplit("/", 1)[1],
            backup.replace("_shop.", "_shop.conf."), "/tmp/x"):
    check(f"{bad} is refused", q.call("web_file_restore", id="nope", path=site, backup=bad, engine="nginx").get("error")
          == "Not a Quarn backup.")
check("the file is unchanged", root(f"cat {site}") == broken + "\n")

# Restored from its backup: the test passes and nginx is reloaded.
restored = q.call("web_file_restore", id=sid, path=site, backup=backup, engine="nginx", timeout=120).get("ok")
check("the restore rolls back and the test passes", restored and (restored["rolledBack"], restored["testOk"], restored["reload"],
                                                                  restored["succeeded"]) == (True, True, "ok", True), restored)
check("the old content is back", root(f"cat {site}") == old)
check("nginx serves it", serves() == "old")

# Copies: ten of shop, three of shop.conf, whose name begins with shop's.
for i in range(3):
    save(site + ".conf", f"server {{ listen 8096; }} # {i}\n")
for i in range(11):
    save(site, old + f"# save {i}\n")
counts = root("cd /var/backups/quarn/webserver && ls | grep -c '^_etc_nginx_sites-available_shop\\.[0-9]'; "
              "ls | grep -c '^_etc_nginx_sites-available_shop\\.conf\\.'")
check("ten copies of shop and three of shop.conf", counts == "10\n3\n", counts)
check("the folder is root's alone", root("stat -c %a /var/backups/quarn/webserver") == "700\n")

# With a sudo password: the password goes to sudo, the text to the file.
text = "server {\n    listen 8097;\n}\n"
sudo_result = save("/etc/nginx/conf.d/sudo.conf", text, sudo)
check("a save with a sudo password", sudo_result["testOk"] and sudo_result["backupPath"] == "", sudo_result)
check("the file holds exactly the text", root("cat /etc/nginx/conf.d/sudo.conf") == text)
check("a new file gets the usual mode", root("stat -c '%a %U' /etc/nginx/conf.d/sudo.conf") == "644 root\n")
check("an unknown engine", "unknown variant" in q.call("web_file_save", id=sid, path=site, engine="lighttpd",
                                                         text="x").get("error", ""))
q.close()
check.finish()
PY
