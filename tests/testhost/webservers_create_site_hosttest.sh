#!/usr/bin/env bash
# Creating sites through quarn-ipc on the isolated test host: a static nginx site that serves its
# placeholder page, a creation whose test fails (a broken file in conf.d) taken back, the same site
# twice, a PHP site on Apache through php-fpm with the modules it needs, a Caddy proxy block
# checked by caddy validate, and an OpenLiteSpeed site (stand-in executable and unit) on the
# listener the table picks; the checks that need no server.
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
}
"""

root(r"""
systemctl start php8.2-fpm
mkdir -p /usr/local/lsws/bin /usr/local/lsws/conf/vhosts
printf '#!/bin/sh\n[ "$1" = -v ] && echo "LiteSpeed/1.7.19 Open"\ntrue\n' > /usr/local/lsws/bin/openlitespeed
chmod 755 /usr/local/lsws/bin/openlitespeed
printf '[Unit]\nDescription=stand-in OpenLiteSpeed\n[Service]\nExecStart=/bin/sleep infinity\n' > /etc/systemd/system/lshttpd.service
systemctl daemon-reload
systemctl start lshttpd
""")
root("cat > /usr/local/lsws/conf/httpd_config.conf <<'EOF'\n" + OLS_CONFIG + "EOF\n")

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def create(**site):
    return q.call("web_create_site", id=sid, site=site, timeout=120)


def result(what, reply, **expected):
    answer = reply.get("ok")
    got = {k: answer["result"].get(k) for k in expected} if answer else reply
    check(what, got == expected, reply)
    return answer


def curl(host, port=80):
    return root(f"curl -s -m 5 -H 'Host: {host}' http://127.0.0.1:{port}/ || true")


detection = q.call("web_detect", id=sid, deep=False, timeout=120)["ok"]["info"]
socket = (detection.get("phpSockets") or [""])[0]
check("php-fpm's socket is found", socket.startswith("/run/php/"), detection.get("phpSockets"))

# Checks that need no server.
for site, message in (
        ({}, "Enter at least one domain."),
        ({"domains": ["a b"]}, '"a b" is not a valid domain name.'),
        ({"domains": ["a.test"], "type": "proxy", "proxyTarget": "127.0.0.1"},
         "The proxy target must look like 127.0.0.1:3000 or http://host:port."),
        ({"domains": ["a.test"], "root": "/etc"}, "Choose a dedicated directory for the document root."),
        ({"domains": ["a.test"], "root": "/var/www/a", "type": "php"}, "Select a PHP-FPM socket.")):
    check(f"refused without a server: {message}", q.call("web_create_site", id="nope", site=site).get("error") == message)

# A static nginx site serves its placeholder page.
answer = result("a static nginx site", create(domains=["static.test"], root="/var/www/static-test"),
                succeeded=True, reload="ok", rolledBack=False)
check("no note for nginx", answer and answer["note"] == "", answer)
check("the notes name the page and the root", answer and "Created /var/www/static-test/index.html" in answer["result"]["output"]
      and "Created document root /var/www/static-test" in answer["result"]["output"], answer)
check("nginx serves the placeholder", "<h1>static.test is ready</h1>" in curl("static.test"), curl("static.test"))
check("the root belongs to the web user", root("stat -c '%U %a' /var/www/static-test") == "www-data 755\n")
check("the site is linked", root("readlink /etc/nginx/sites-enabled/static.test.conf") ==
      "/etc/nginx/sites-available/static.test.conf\n")
before = root("sha256sum /etc/nginx/sites-available/static.test.conf")
result("the same site again", create(domains=["static.test"], root="/var/www/other"), transportOk=False,
       output="A site configuration already exists at /etc/nginx/sites-available/static.test.conf. Edit or delete it instead.")
check("nothing changed", root("sha256sum /etc/nginx/sites-available/static.test.conf") == before
      and root("test -e /var/www/other || echo none") == "none\n")

# A creation whose test fails is taken back.
root("printf 'this is not nginx;\\n' > /etc/nginx/conf.d/broken.conf")
result("a creation whose test fails", create(domains=["fails.test"], root="/var/www/fails"),
       testOk=False, rolledBack=True, succeeded=False)
check("its file and link are gone", root("ls /etc/nginx/sites-available /etc/nginx/sites-enabled | grep -c fails || true") == "0\n")
root("rm /etc/nginx/conf.d/broken.conf")

# OpenLiteSpeed: port 80 is nginx's, so the site goes on the plain listener there is.
answer = result("an OpenLiteSpeed site", create(engine="ols", domains=["ols.test", "www.ols.test"], root="/var/www/ols"),
                succeeded=True, reload="ok")
check("the note names the listener", answer and answer["note"] ==
      " It answers on port 8088 (listener Default), because another web server uses port 80.", answer)
config = root("cat /usr/local/lsws/conf/httpd_config.conf")
check("the map line sits in the listener", "  secure                   0\n    map                      ols.test ols.test, www.ols.test\n}\n"
      in config, config)
check("the virtual host block", "virtualHost ols.test {\n    vhRoot                   /var/www/ols\n" in config, config)
check("its vhconf.conf", root("stat -c %a /usr/local/lsws/conf/vhosts/ols.test; head -n 1 /usr/local/lsws/conf/vhosts/ols.test/vhconf.conf")
      == "750\ndocRoot                   $VH_ROOT/\n")
check("a second time: already exists", create(engine="ols", domains=["OLS.test"], root="/var/www/ols").get("error")
      == "A virtual host named OLS.test already exists.")
check("nothing changed", root("cat /usr/local/lsws/conf/httpd_config.conf") == config)

# Caddy: a proxy block appended and checked by caddy validate.
caddyfile = root("cat /etc/caddy/Caddyfile")
result("a Caddy proxy block", create(engine="caddy", domains=[":8102"], type="proxy", proxyTarget="127.0.0.1:8095"),
       succeeded=True, testOk=True)
check("appended", root("cat /etc/caddy/Caddyfile") == caddyfile + "\n:8102 {\n\treverse_proxy 127.0.0.1:8095\n}\n")

# A PHP site on Apache with nginx stopped: its modules enabled, Apache restarted, PHP answering.
root("systemctl stop nginx && systemctl start apache2")
answer = result("a PHP site on Apache", create(engine="apache", domains=["php.test"], type="php", root="/var/www/php-test",
                                               phpSocket=socket), succeeded=True, reload="ok")
output = answer["result"]["output"] if answer else ""
check("one note per module enabled", output.count("Enabled Apache module ") == 2 and "module proxy_fcgi" in output, output)
check("PHP answers", curl("php.test").startswith("PHP 8.") and curl("php.test").endswith("is serving php.test"),
      curl("php.test"))
check("the module is on", "proxy_fcgi" in root("apache2ctl -M 2>/dev/null | grep proxy_fcgi || true"))
q.close()
check.finish()
PY
