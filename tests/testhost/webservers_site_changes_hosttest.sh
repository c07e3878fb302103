#!/usr/bin/env bash
# Switching sites off and on and deleting them through quarn-ipc on the isolated test host: nginx
# (links, whatever their name; conf.d files renamed), Apache (a2dissite, a2ensite), Caddy blocks
# (checked by the real `caddy validate`, Caddy running) and an OpenLiteSpeed tree with a stand-in
# executable and unit (its folder tarred into the backup folder, its map lines gone). Each kind
# also makes a change whose test fails, which is taken back; the refusals change nothing. The
# Caddyfile holds U+FFFD, which its changes keep; a byte that is not UTF-8 makes them refuse.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


OLS_CONFIG = """serverName quarn-test
listener Default {
  address                  *:8088
  secure                   0
  map                      Shop shop.example
  map                      Other other.example
  map                      Shop2 shop2.example
}

virtualhost Shop {
  vhRoot                   /var/www/shop
  configFile               $SERVER_ROOT/conf/vhosts/Shop/vhconf.conf
}

virtualhost Other {
  vhRoot                   /var/www/other
  configFile               $SERVER_ROOT/conf/vhosts/Other/vhconf.conf
}
"""

root(r"""
cd /etc/nginx
printf 'server {\n    listen 8095;\n    return 200 "shop";\n}\n' > sites-available/shop
ln -sf /etc/nginx/sites-available/shop sites-enabled/another-name
printf 'server {\n    listen 8094;\n    no_such_directive;\n}\n' > sites-available/broken
printf 'server {\n    listen 8096;\n    return 200 "api";\n}\n' > conf.d/api.conf
printf 'upstream pool { server 127.0.0.1:3000; }\n' > conf.d/upstream.conf
printf 'server {\n    listen 8093;\n    location / { proxy_pass http://pool; }\n}\n' > conf.d/uses-pool.conf
nginx -t 2>/dev/null && systemctl reload nginx

printf '<VirtualHost *:80>\n    ServerName shop.example\n</VirtualHost>\n' > /etc/apache2/sites-available/shop.conf
printf '<VirtualHost *:80>\n    ServerName bad.example\n    NoSuchDirective on\n</VirtualHost>\n' > /etc/apache2/sites-available/bad.conf
a2ensite -q shop

cat > /etc/caddy/Caddyfile <<'EOF'
{
	admin localhost:2019
}

http://a.test:8101 {
	respond "a"
}

http://b.test:8101 {
	respond "b"
}
#quarn-disabled# http://c.test:8101 {
#quarn-disabled# 	no_such_directive
#quarn-disabled# }
EOF
printf '# U+FFFD written as UTF-8 is text: \357\277\275\n' >> /etc/caddy/Caddyfile
systemctl start caddy

mkdir -p /usr/local/lsws/bin /usr/local/lsws/conf/vhosts/Shop /usr/local/lsws/conf/vhosts/Other
cat > /usr/local/lsws/bin/openlitespeed <<'EOF'
#!/bin/sh
case "$1" in
  -v) echo "LiteSpeed/1.7.19 Open" ;;
  -t) if [ -e /usr/local/lsws/fail-test ]; then echo "[ERROR] [config] broken on purpose"; fi ;;
esac
EOF
chmod 755 /usr/local/lsws/bin/openlitespeed
printf '[Unit]\nDescription=stand-in OpenLiteSpeed\n[Service]\nExecStart=/bin/sleep infinity\n' > /etc/systemd/system/lshttpd.service
systemctl daemon-reload
systemctl start lshttpd
printf 'docRoot $VH_ROOT/\n' > /usr/local/lsws/conf/vhosts/Shop/vhconf.conf
printf 'docRoot $VH_ROOT/\n' > /usr/local/lsws/conf/vhosts/Other/vhconf.conf
""")
root("cat > /usr/local/lsws/conf/httpd_config.conf <<'EOF'\n" + OLS_CONFIG + "EOF\n")

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def sites():
    reply = q.call("web_sites", id=sid, timeout=120)
    if not check("web_sites answers", "ok" in reply and reply["ok"]["error"] is None, reply):
        check.finish()
    return {s["id"]: s for s in reply["ok"]["sites"]}


def call(command, **args):
    return q.call(command, id=sid, timeout=120, **args)


def applied(what, reply, **expected):
    result = reply.get("ok")
    got = {k: result.get(k) for k in expected} if result else reply
    return check(what, got == expected, reply)


def curl(port, host="localhost"):
    return root(f"curl -s -m 5 -H 'Host: {host}' http://127.0.0.1:{port}/ || true")


listed = sites()
shop = listed["nginx|/etc/nginx/sites-available/shop||0"]

# nginx, available: every link to the file goes, whatever its name; enabling makes one named after it.
applied("disable the nginx site", call("web_site_toggle", site=shop, enable=False), succeeded=True, reload="ok")
check("no link resolves to it", root("ls /etc/nginx/sites-enabled") == "default\n", root("ls -l /etc/nginx/sites-enabled"))
check("nginx no longer serves it", curl(8095) == "")
applied("enable it", call("web_site_toggle", site=shop, enable=True), succeeded=True, reload="ok")
check("the link is named after the file", root("readlink /etc/nginx/sites-enabled/shop") == "/etc/nginx/sites-available/shop\n")
check("nginx serves it again", curl(8095) == "shop")
broken = listed["nginx|/etc/nginx/sites-available/broken||0"]
applied("enabling a broken site is taken back", call("web_site_toggle", site=broken, enable=True),
        testOk=False, rolledBack=True, succeeded=False, summary="Configuration test failed; the change was rolled back.")
check("its link is gone again", root("test -e /etc/nginx/sites-enabled/broken || echo gone") == "gone\n")

# nginx, conf.d: the file is renamed.
api = listed["nginx|/etc/nginx/conf.d/api.conf||0"]
applied("disable the conf.d site", call("web_site_toggle", site=api, enable=False), succeeded=True)
check("renamed with .disabled", root("ls /etc/nginx/conf.d | grep api") == "api.conf.disabled\n")
check("and not served", curl(8096) == "")
api_off = dict(api, path="/etc/nginx/conf.d/api.conf.disabled", enabled=False)
check("disabling it again is refused", call("web_site_toggle", site=api_off, enable=False).get("error")
      == "This site can't be enabled or disabled here.")
check("so is an OpenLiteSpeed site", call("web_site_toggle", site=listed["ols|/usr/local/lsws/conf/vhosts/Shop/vhconf.conf||0"],
                                          enable=False).get("error") == "This site can't be enabled or disabled here.")
enabled_only = dict(shop, group="enabled-only", path="/etc/nginx/sites-enabled/shop")
check("and an enabled-only one", call("web_site_toggle", site=enabled_only, enable=False).get("error")
      == "This site can't be enabled or disabled here.")
applied("enable it again", call("web_site_toggle", site=api_off, enable=True), succeeded=True)
check("served again", curl(8096) == "api")

# nginx deletions: the file and its links go, a copy stays; a delete that breaks the test is undone.
applied("delete the nginx site", call("web_site_delete", site=shop), succeeded=True, reload="ok")
check("file and link gone", root("ls /etc/nginx/sites-available /etc/nginx/sites-enabled | grep -c shop || true") == "0\n")
check("a copy kept", root("ls /var/backups/quarn/webserver | grep -c '^_etc_nginx_sites-available_shop\\.'") == "1\n")
upstream = dict(api, path="/etc/nginx/conf.d/upstream.conf")  # no server block, so not listed
applied("deleting what another site needs is undone", call("web_site_delete", site=upstream), testOk=False, rolledBack=True)
check("the file is back", root("cat /etc/nginx/conf.d/upstream.conf") == "upstream pool { server 127.0.0.1:3000; }\n")

# Apache: a2dissite and a2ensite; a broken site enabled is disabled again; a delete.
apache_shop = listed["apache|/etc/apache2/sites-available/shop.conf||0"]
applied("disable the Apache site", call("web_site_toggle", site=apache_shop, enable=False), succeeded=True, reload="skipped")
check("a2dissite ran", root("test -e /etc/apache2/sites-enabled/shop.conf || echo off") == "off\n")
applied("enable it", call("web_site_toggle", site=apache_shop, enable=True), succeeded=True)
check("a2ensite ran", root("readlink /etc/apache2/sites-enabled/shop.conf") == "../sites-available/shop.conf\n")
applied("enabling a broken Apache site is taken back",
        call("web_site_toggle", site=listed["apache|/etc/apache2/sites-available/bad.conf||0"], enable=True),
        testOk=False, rolledBack=True)
check("it is off again", root("test -e /etc/apache2/sites-enabled/bad.conf || echo off") == "off\n")
applied("delete the Apache site", call("web_site_delete", site=apache_shop), succeeded=True)
check("disabled and removed", root("ls /etc/apache2/sites-available /etc/apache2/sites-enabled | grep -c shop || true") == "0\n")

# Caddy: blocks marked, unmarked and removed, checked by caddy validate; a broken block stays off.
caddyfile = root("cat /etc/caddy/Caddyfile")
b = listed["caddy|/etc/caddy/Caddyfile|http://b.test:8101|0"]
check("Caddy serves b", curl(8101, "b.test") == "b")
applied("disable a Caddy block", call("web_site_toggle", site=b, enable=False), succeeded=True, reload="ok")
check("every line of it marked", root("grep -c '^#quarn-disabled# ' /etc/caddy/Caddyfile") == "6\n", root("cat /etc/caddy/Caddyfile"))
check("Caddy no longer serves it", curl(8101, "b.test") == "")
check("disabling it again: not found", call("web_site_toggle", site=b, enable=False).get("error")
      == 'The block "http://b.test:8101" was not found in /etc/caddy/Caddyfile any more. Refresh the list and try again.')
applied("enable it again", call("web_site_toggle", site=b, enable=True), succeeded=True)
check("the Caddyfile is as it was", root("cat /etc/caddy/Caddyfile") == caddyfile)
c = listed["caddy|/etc/caddy/Caddyfile|http://c.test:8101|0"]
applied("enabling the broken block is taken back", call("web_site_toggle", site=c, enable=True),
        testOk=False, rolledBack=True, succeeded=False)
check("the Caddyfile is unchanged", root("cat /etc/caddy/Caddyfile") == caddyfile)
applied("delete the first block", call("web_site_delete", site=listed["caddy|/etc/caddy/Caddyfile|http://a.test:8101|0"]),
        succeeded=True)
check("it and the blank line before it are gone", root("cat /etc/caddy/Caddyfile") == caddyfile.replace(
    '\nhttp://a.test:8101 {\n\trespond "a"\n}\n', ""), root("cat /etc/caddy/Caddyfile"))
check("not a block", call("web_site_toggle", site=dict(b, blockHeader=None), enable=True).get("error") == "Not a Caddy site block.")
check("the character U+FFFD was kept", "is text: \ufffd\n" in root("cat /etc/caddy/Caddyfile"))
kept = root("sha256sum /etc/caddy/Caddyfile")
root("printf '# caf\\351\\n' >> /etc/caddy/Caddyfile")
check("a Caddyfile that is not UTF-8 is refused", call("web_site_toggle", site=b, enable=False).get("error")
      == "/etc/caddy/Caddyfile is not UTF-8 text, so it cannot be edited here.", q.seen[-1])
root("sed -i '$d' /etc/caddy/Caddyfile")
check("and left as it was", root("sha256sum /etc/caddy/Caddyfile") == kept)

# OpenLiteSpeed: a failing test puts everything back; a deletion tars the folder and drops the map lines.
ols_shop = listed["ols|/usr/local/lsws/conf/vhosts/Shop/vhconf.conf||0"]
before = root("sha256sum /usr/local/lsws/conf/httpd_config.conf")
root("touch /usr/local/lsws/fail-test")
applied("a deletion whose test fails", call("web_site_delete", site=ols_shop), testOk=False, rolledBack=True)
check("the main configuration is back", root("sha256sum /usr/local/lsws/conf/httpd_config.conf") == before)
check("and the folder", root("cat /usr/local/lsws/conf/vhosts/Shop/vhconf.conf") == "docRoot $VH_ROOT/\n")
root("rm /usr/local/lsws/fail-test")
reply = call("web_site_delete", site=ols_shop)
applied("delete the virtual host", reply, succeeded=True, reload="ok")
check("the archive is noted", "Virtual host folder saved to /var/backups/quarn/webserver/vhost-Shop." in reply["ok"]["output"],
      reply)
gone = OLS_CONFIG.replace("  map                      Shop shop.example\n", "").replace(
    "\nvirtualhost Shop {\n  vhRoot                   /var/www/shop\n"
    "  configFile               $SERVER_ROOT/conf/vhosts/Shop/vhconf.conf\n}\n", "")
check("its block and map line are gone, Shop2's map kept", root("cat /usr/local/lsws/conf/httpd_config.conf") == gone,
      root("cat /usr/local/lsws/conf/httpd_config.conf"))
check("the folder is gone", root("test -e /usr/local/lsws/conf/vhosts/Shop || echo gone") == "gone\n")
archive = reply["ok"]["output"].split("Virtual host folder saved to ", 1)[1].split("\n", 1)[0]
check("the archive holds it", "Shop/vhconf.conf" in root(f"tar -tzf '{archive}'"), archive)
check("the file keeps its mode", root("stat -c %a /usr/local/lsws/conf/httpd_config.conf") == "644\n")
before = root("sha256sum /usr/local/lsws/conf/httpd_config.conf; ls /usr/local/lsws/conf/vhosts")
applied("a name that is not a plain folder name", call("web_site_delete", site=dict(ols_shop, name="../Other")),
        transportOk=False, output="Refusing to delete a virtual host named ../Other: not a plain folder name.")
root("printf 'virtualhost Open {\\n' >> /usr/local/lsws/conf/httpd_config.conf")
check("an unbalanced main configuration is refused", call("web_site_delete", site=dict(ols_shop, name="Other")).get("error")
      == "/usr/local/lsws/conf/httpd_config.conf has a block that is never closed (virtualhost Open). Fix it in the "
         "configuration editor first.")
root("sed -i '$d' /usr/local/lsws/conf/httpd_config.conf")
check("nothing changed", root("sha256sum /usr/local/lsws/conf/httpd_config.conf; ls /usr/local/lsws/conf/vhosts") == before)
check("a site argument without its fields", "missing field `blockIndex`" in call(
    "web_site_delete", site={k: v for k, v in shop.items() if k != "blockIndex"}).get("error", ""))
q.close()
check.finish()
PY
