#!/usr/bin/env bash
# The site list through quarn-ipc on the isolated test host, over a layout the test makes: nginx
# sites available and enabled or not, one only in sites-enabled, conf.d files switched on and
# off, a TLS site with a certificate made by openssl on the host; Apache's Debian sites; and an
# OpenLiteSpeed tree with a stand-in executable. Each site as its engine's reader makes it, in
# engine order, with its id, certificate key and certificate end date.
set -euo pipefail
[ "${QUARN_TESTHOST_FRESH:-0}" = 1 ] ||
  "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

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

# Certificates. No ACME server can be reached from here, so certbot's lineage is made by hand
# (as certbot lays it out), loaded by an nginx site through its live link; Apache names a
# self-signed certificate and Caddy's storage holds one. certbot asks an address that refuses.
root(r"""
le=/etc/letsencrypt; n=shop.example.test
mkdir -p $le/archive/$n $le/live/$n $le/renewal
openssl req -x509 -newkey rsa:2048 -nodes -days 90 -subj /CN=$n -addext "subjectAltName=DNS:$n,DNS:www.$n" \
  -keyout $le/archive/$n/privkey1.pem -out $le/archive/$n/cert1.pem 2>/dev/null
cp $le/archive/$n/cert1.pem $le/archive/$n/chain1.pem
cat $le/archive/$n/cert1.pem $le/archive/$n/chain1.pem > $le/archive/$n/fullchain1.pem
for f in cert privkey chain fullchain; do ln -sfn ../../archive/$n/${f}1.pem $le/live/$n/$f.pem; done
cat > $le/renewal/$n.conf <<END_OF_CONF
version = 2.1.0
archive_dir = $le/archive/$n
cert = $le/live/$n/cert.pem
privkey = $le/live/$n/privkey.pem
chain = $le/live/$n/chain.pem
fullchain = $le/live/$n/fullchain.pem

[renewalparams]
account = 00000000000000000000000000000000
authenticator = nginx
installer = nginx
server = https://127.0.0.1:9/directory
END_OF_CONF
printf 'server = https://127.0.0.1:9/directory\n' > $le/cli.ini
printf 'server {\n  listen 8443 ssl;\n  server_name %s;\n  ssl_certificate %s;\n  ssl_certificate_key %s;\n}\n' \
  $n $le/live/$n/fullchain.pem $le/live/$n/privkey.pem > /etc/nginx/sites-available/le-shop
ln -sfn /etc/nginx/sites-available/le-shop /etc/nginx/sites-enabled/le-shop
sed 's/8443/8444/' /etc/nginx/sites-available/le-shop > /etc/nginx/sites-available/le-old
openssl req -x509 -newkey rsa:2048 -nodes -days 400 -subj "/O=Quarn Test/CN=intranet.example.test" \
  -keyout /etc/ssl/private/quarn-intranet.key -out /etc/ssl/certs/quarn-intranet.pem 2>/dev/null
printf '<VirtualHost *:443>\n  ServerName intranet.example.test\n  SSLEngine on\n  SSLCertificateFile /etc/ssl/certs/quarn-intranet.pem\n</VirtualHost>\n' \
  > /etc/apache2/sites-available/intranet.conf
c=/var/lib/caddy/.local/share/caddy/certificates/local/caddy.example.test
mkdir -p $c
openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj /CN=caddy.example.test -addext "subjectAltName=DNS:caddy.example.test" \
  -keyout $c/caddy.example.test.key -out $c/caddy.example.test.crt 2>/dev/null
""")


def task_end(task_id, timeout=300):
    return q.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == task_id
                  and m["payload"]["status"] != "running", timeout)["payload"]


capture = os.environ.get("QUARN_CAPTURE_DIR")
if capture:
    # The list script's real output, as the reader's fixture (QUARN_CAPTURE_DIR=folder).
    script = open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests", "fixtures", "certificates", "cert_list.sh")).read()
    with open(os.path.join(capture, "cert_list_root.txt"), "w") as out:
        out.write(root(script))
listed = q.call("certs_load", id=sid, timeout=120).get("ok")
certs = {c["path"]: c for c in (listed or {}).get("certs", [])}
lineage = certs.get("/etc/letsencrypt/archive/shop.example.test/cert1.pem")
check("certs_load lists the lineage, used by nginx", lineage is not None and
      (lineage["name"], lineage["source"], lineage["usedBy"], lineage["letsEncrypt"], lineage["domains"])
      == ("shop.example.test", "Let's Encrypt", ["nginx"], True, ["shop.example.test", "www.shop.example.test"]), listed)
intranet = certs.get("/etc/ssl/certs/quarn-intranet.pem")
check("the self-signed certificate of an Apache site", intranet is not None and
      (intranet["source"], intranet["issuer"], intranet["usedBy"], intranet["letsEncrypt"])
      == ("Apache", "Quarn Test", ["Apache"], False), intranet)
caddy = certs.get("/var/lib/caddy/.local/share/caddy/certificates/local/caddy.example.test/caddy.example.test.crt")
check("the certificate in Caddy's storage", caddy is not None and caddy["source"] == "Caddy" and
      0 < caddy["expires"] - time.time() < 8 * 86400, caddy)
check("certbot and its timer", listed and listed["hasCertbot"] and listed["renewal"] == "systemd timer" and listed["complete"],
      listed and {k: v for k, v in listed.items() if k != "certs"})

uses = q.call("certs_usage", id=sid, name="shop.example.test", timeout=60).get("ok")
check("certs_usage: the enabled site file active, the other not", uses == [
    {"file": "/etc/nginx/sites-available/le-old", "active": False},
    {"file": "/etc/nginx/sites-available/le-shop", "active": True}], uses)
check("certs_usage of a lineage no file names", q.call("certs_usage", id=sid, name="nothing.test").get("ok") == [])
for command, args in (("certs_usage", {"name": "a b"}), ("certs_delete", {"name": "../x"}),
                      ("certs_renew", {"name": "it's"}), ("certs_delete", {"name": ""})):
    check(f"{command} refuses {args['name']!r}", q.call(command, id=sid, **args).get("error") == "Invalid certificate name.")
check("no task was started for them", not q.events("task-update"))

# Renewing all: nothing is due, so certbot ends well. Renewing one is forced and cannot reach the
# ACME server: the task fails with certbot's reason.
done = task_end(q.call("certs_renew", id=sid, name=None).get("ok"))
check("renewing all completes", done["status"] == "completed", done)
done = task_end(q.call("certs_renew", id=sid, name="shop.example.test").get("ok"))
check("a forced renewal without an ACME server fails in its task", done["status"] == "failed", done)

# Issuing: the input is checked before the server is asked; a real run installs certbot's nginx
# plugin first, then fails on the unreachable ACME server with certbot's status.
for args, message in (
        ({"email": "ops@localhost", "domains": ["shop.example.test"], "engine": "nginx"},
         "Enter the email address Let's Encrypt should use for expiry notices."),
        ({"email": "ops@example.org", "domains": ["192.0.2.1"], "engine": "nginx"},
         "Certificates need public domain names (not IP addresses or wildcards)."),
        ({"email": "ops@example.org", "domains": ["shop.example.test"], "engine": "caddy"},
         "certbot can configure Nginx and Apache sites.")):
    check(f"web_certbot refuses {args}",
          q.call("web_certbot", id="nope", onEvent={"$channel": 20}, **args).get("error") == message)
stream = q.call("web_certbot", id=sid, engine="nginx", domains=["shop.example.test"], email=" ops@example.org ",
                onEvent={"$channel": 21}, timeout=60).get("ok")
status = q.wait(lambda m: m.get("channel") == 21 and m["message"]["event"] == "exit", 600)["message"]["data"]
said = [line for m in q.channel(21) if m["event"] == "lines" for line in m["data"]]
check("web_certbot shows the command, fails with certbot's status and says so",
      isinstance(stream, str) and status not in (0, 2)
      and "+ certbot --nginx --non-interactive --agree-tos --email ops@example.org --redirect --keep-until-expiring"
          " -d shop.example.test" in said
      and f"certbot failed (exit {status}). The site configuration was left unchanged." in said, (status, said[-12:]))
check("the nginx plugin was installed on the way", "Installing certbot and its nginx plugin..." in said
      and "* nginx" in root("certbot plugins 2>/dev/null"), said[:5])

done = task_end(q.call("certs_delete", id=sid, name="shop.example.test").get("ok"))
left = root("ls /etc/letsencrypt/live /etc/letsencrypt/archive /etc/letsencrypt/renewal")
check("certs_delete removes the lineage", done["status"] == "completed" and "shop.example.test" not in left, (done, left))
after = q.call("certs_load", id=sid, timeout=120).get("ok")
check("and the list no longer has it", after and not any(c["letsEncrypt"] for c in after["certs"]), after)
q.close()
check.finish()
PY
