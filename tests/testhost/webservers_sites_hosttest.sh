#!/usr/bin/env bash
# The site list through quarn-ipc on the isolated test host, over a layout the test makes: nginx
# sites available and enabled or not, one only in sites-enabled, conf.d files switched on and
# off, a TLS site with a certificate made by openssl on the host; Apache's Debian sites; and an
# OpenLiteSpeed tree with a stand-in executable. Each site as its engine's reader makes it, in
# engine order, with its id, certificate key and certificate end date.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import calendar
import os
import subprocess
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


root(r"""
cd /etc/nginx
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=shop.example \
  -keyout /etc/ssl/private/quarn-shop.key -out /etc/ssl/certs/quarn-shop.pem 2>/dev/null
cat > sites-available/shop <<'EOF'
server {
    listen 80;
    server_name shop.example www.shop.example;
    return 301 https://$host$request_uri;
}
server {
    listen 443 ssl;
    listen [::]:443 ssl;
    server_name shop.example www.shop.example;
    ssl_certificate /etc/ssl/certs/quarn-shop.pem;
    ssl_certificate_key /etc/ssl/private/quarn-shop.key;
    root /var/www/shop;
    access_log /var/log/nginx/shop.access.log;
}
EOF
printf 'server {\n  listen 8081;\n  root /var/www/off;\n}\n' > sites-available/off
ln -sf /etc/nginx/sites-available/shop sites-enabled/shop
printf 'server {\n  listen unix:/run/legacy.sock;\n  location / { proxy_pass http://127.0.0.1:9000; }\n}\n' > sites-enabled/legacy
printf 'server {\n  server_name api.example;\n  location / { fastcgi_pass unix:/run/php/php8.2-fpm.sock; }\n  root /srv/api;\n}\n' > conf.d/api.conf
printf 'server { listen 8082; }\n' > conf.d/old.conf.disabled
printf 'upstream pool { server 127.0.0.1:3000; }\n' > conf.d/upstream.conf
cat > /etc/caddy/Caddyfile <<'EOF'
{
	admin off
}

:8101 {
	respond "one"
}
:8101 {
	respond "two"
}
#quarn-disabled# http://off.test {
#quarn-disabled# 	respond "off"
#quarn-disabled# }
EOF
mkdir -p /usr/local/lsws/bin /usr/local/lsws/conf/vhosts/Example
printf '#!/bin/sh\necho "LiteSpeed/1.7.19 Open"\n' > /usr/local/lsws/bin/openlitespeed
chmod 755 /usr/local/lsws/bin/openlitespeed
cat > /usr/local/lsws/conf/httpd_config.conf <<'EOF'
listener Default {
  address                 *:8088
  secure                  0
  map                     Example *
}
virtualhost Example {
  vhRoot                  Example/
  configFile              $SERVER_ROOT/conf/vhosts/$VH_NAME/vhconf.conf
}
EOF
cat > /usr/local/lsws/conf/vhosts/Example/vhconf.conf <<'EOF'
docRoot                   $VH_ROOT/html/
errorlog $VH_ROOT/logs/error.log {
  useServer               0
}
EOF
""")
end_date = root("openssl x509 -enddate -noout -in /etc/ssl/certs/quarn-shop.pem | cut -d= -f2").strip()
end = calendar.timegm(time.strptime(end_date.replace("GMT", "").strip(), "%b %d %H:%M:%S %Y"))

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)

reply = q.call("web_sites", id=sid, timeout=120)
if not check("web_sites answers", "ok" in reply, reply):
    check.finish()
listing = reply["ok"]
check("the answer's keys", list(listing) == ["sites", "error", "certDates"], list(listing))
check("no engine failed", listing["error"] is None, listing["error"])
sites = listing["sites"]
ids = [s["id"] for s in sites]
check("every site, engine by engine, in dump order", ids == [
    "nginx|/etc/nginx/sites-available/default||0",
    "nginx|/etc/nginx/sites-available/off||0",
    "nginx|/etc/nginx/sites-available/shop||0",
    "nginx|/etc/nginx/sites-enabled/legacy||0",
    "nginx|/etc/nginx/conf.d/api.conf||0",
    "nginx|/etc/nginx/conf.d/old.conf.disabled||0",
    "apache|/etc/apache2/sites-available/000-default.conf||0",
    "apache|/etc/apache2/sites-available/default-ssl.conf||0",
    "caddy|/etc/caddy/Caddyfile|:8101|0",
    "caddy|/etc/caddy/Caddyfile|:8101|1",
    "caddy|/etc/caddy/Caddyfile|http://off.test|0",
    "ols|/usr/local/lsws/conf/vhosts/Example/vhconf.conf||0",
], ids)
by_id = {s["id"].split("|")[1]: s for s in sites}
caddy_sites = [(s["name"], s["blockIndex"], s["enabled"], s["ports"]) for s in sites if s["engine"] == "caddy"]
check("Caddy's blocks: two of one header and a disabled one", caddy_sites == [
    (":8101", 0, True, ["8101"]), (":8101", 1, True, ["8101"]), ("http://off.test", 0, False, ["80"])], caddy_sites)


def fields(path, *keys):
    return tuple(by_id[path][k] for k in keys)


check("the listed keys", list(sites[0]) == [
    "engine", "path", "group", "name", "domains", "ports", "kind", "target", "root", "enabled", "tls",
    "tlsAutomatic", "certPath", "accessLog", "errorLog", "blockHeader", "blockIndex", "id", "certKey",
    "certbotDomains"], list(sites[0]))
check("Debian's default site", fields("/etc/nginx/sites-available/default", "group", "enabled", "domains", "kind", "root")
      == ("available", True, ["_"], "static", "/var/www/html"), by_id["/etc/nginx/sites-available/default"])
check("a site that is only available", fields("/etc/nginx/sites-available/off", "enabled", "ports")
      == (False, ["8081"]))
shop = by_id["/etc/nginx/sites-available/shop"]
check("the TLS site", fields("/etc/nginx/sites-available/shop", "enabled", "ports", "domains", "tls", "certPath", "accessLog",
                             "certKey", "certbotDomains")
      == (True, ["80", "443"], ["shop.example", "www.shop.example"], True, "/etc/ssl/certs/quarn-shop.pem",
          "/var/log/nginx/shop.access.log", "file:/etc/ssl/certs/quarn-shop.pem", ["shop.example", "www.shop.example"]), shop)
check("its certificate's end date", listing["certDates"].get("file:/etc/ssl/certs/quarn-shop.pem") == end,
      (listing["certDates"], end_date))
check("dates only for the TLS sites' certificates", set(listing["certDates"]) <= {
    "file:/etc/ssl/certs/quarn-shop.pem", "file:/etc/ssl/certs/ssl-cert-snakeoil.pem"}, listing["certDates"])
check("a file only in sites-enabled", fields("/etc/nginx/sites-enabled/legacy", "group", "enabled", "kind", "target", "ports")
      == ("enabled-only", True, "proxy", "http://127.0.0.1:9000", ["unix:/run/legacy.sock"]))
check("a PHP site in conf.d", fields("/etc/nginx/conf.d/api.conf", "group", "enabled", "kind", "target")
      == ("conf.d", True, "php", "/srv/api  (unix:/run/php/php8.2-fpm.sock)"))
check("a conf.d file switched off", fields("/etc/nginx/conf.d/old.conf.disabled", "enabled", "ports") == (False, ["8082"]))
check("Apache's sites", fields("/etc/apache2/sites-available/000-default.conf", "enabled", "ports", "errorLog")
      == (True, ["80"], "/var/log/apache2/error.log")
      and fields("/etc/apache2/sites-available/default-ssl.conf", "enabled", "ports", "tls", "certKey")
      == (False, ["443"], True, "file:/etc/ssl/certs/ssl-cert-snakeoil.pem"))
check("the OpenLiteSpeed virtual host", fields("/usr/local/lsws/conf/vhosts/Example/vhconf.conf", "group", "name", "ports",
                                               "domains", "root", "errorLog", "enabled")
      == ("ols", "Example", ["8088"], ["*"], "/usr/local/lsws/Example/html/", "/usr/local/lsws/Example/logs/error.log", True))
check("an unknown server", q.call("web_sites", id="nope").get("error") == "This server is no longer in the library.")

q.close()
check.finish()
PY
