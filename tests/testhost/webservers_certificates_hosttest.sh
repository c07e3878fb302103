#!/usr/bin/env bash
# Certificates through quarn-ipc on the isolated test host, issued for real by an ACME test server
# there (pebble; see tests/support/acme_test_server.sh): web_certbot for an nginx site made by
# web_create_site, the site then listed with TLS and its end date; the list of the lineage beside a
# self-signed certificate of an Apache site and one in Caddy's storage, which files use it, a
# forced renewal of one, a renewal of all, a renewal that fails when the name no longer resolves
# (certbot's reasons in its task), an Apache site whose run first installs certbot's Apache plugin
# through the apt proxy, and the deletion of a lineage. Input checks need no server.
# QUARN_CAPTURE_DIR=folder keeps the list and usage scripts' real output and the failed renewal's
# log as fixtures.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import time
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()
source = os.environ["QUARN_SOURCE_DIR"]
capture = os.environ.get("QUARN_CAPTURE_DIR")
shop, shop_www, apache_name = "shop.example.test", "www.shop.example.test", "apache.example.test"
five_years = 5 * 365.25 * 86400

acme = open(os.path.join(source, "tests", "support", "acme_test_server.sh")).read()
root(f"acme_names='{shop} {shop_www} {apache_name}'\n" + acme)
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def task_end(task_id, timeout=300):
    """The task's end: its status, its title and its whole log."""
    end = q.task_end(task_id, timeout)
    updates = [u for u in q.events("task-update") if u["id"] == task_id]
    title = next((u["task"]["title"] for u in updates if u.get("task")), None)
    return (end["status"], title), [line for u in updates for line in u["lines"]]


def listed_site(path):
    reply = q.call("web_sites", id=sid, timeout=120)
    return reply.get("ok"), next((s for s in (reply.get("ok") or {}).get("sites", []) if s["path"] == path), None)


channels = iter(range(20, 100))


def certbot(engine, domains, email="ops@example.org"):
    """Runs web_certbot to its end: the answer, the exit status and the lines shown."""
    channel = next(channels)
    reply = q.call("web_certbot", id=sid, engine=engine, domains=domains, email=email,
                   onEvent={"$channel": channel}, timeout=60)
    if "ok" not in reply:
        return reply, None, []
    status = q.wait(lambda m: m.get("channel") == channel and m["message"]["event"] == "exit", 900)["message"]["data"]
    return reply, status, [line for m in q.channel(channel) if m["event"] == "lines" for line in m["data"]]


# The input is checked before the server is asked.
for args, message in (
        ({"email": "ops@localhost", "domains": [shop], "engine": "nginx"},
         "Enter the email address Let's Encrypt should use for expiry notices."),
        ({"email": "ops@example.org", "domains": ["192.0.2.1"], "engine": "nginx"},
         "Certificates need public domain names (not IP addresses or wildcards)."),
        ({"email": "ops@example.org", "domains": [], "engine": "apache"},
         "Certificates need public domain names (not IP addresses or wildcards)."),
        ({"email": "ops@example.org", "domains": [shop], "engine": "caddy"},
         "certbot can configure Nginx and Apache sites.")):
    check(f"web_certbot refuses {args}",
          q.call("web_certbot", id="nope", onEvent={"$channel": 1}, **args).get("error") == message)

# An nginx site made by the product, then its certificate from pebble.
made = q.call("web_create_site", id=sid, site={"domains": [shop, shop_www], "root": "/var/www/shop"}, timeout=120)
check("the nginx site is made", (made.get("ok") or {}).get("result", {}).get("succeeded"), made)
site_file = f"/etc/nginx/sites-available/{shop}.conf"
_, site = listed_site(site_file)
check("it offers its names for a certificate, without TLS yet", site and site["certbotDomains"] == [shop, shop_www]
      and not site["tls"], site)
reply, status, said = certbot("nginx", site["certbotDomains"] if site else [shop], email=" ops@example.org ")
check("web_certbot answers the stream's id", isinstance(reply.get("ok"), str), reply)
check("the stream shows the command, certbot's words and the success line, and ends 0",
      status == 0 and said[0] == "+ certbot --nginx --non-interactive --agree-tos --email ops@example.org --redirect "
                                 f"--keep-until-expiring -d {shop} -d {shop_www}"
      and any("Successfully deployed certificate" in line for line in said)
      and said[-1] == "Certificate installed. HTTP requests are now redirected to HTTPS.", (status, said[-15:]))
check("the plugin was there, so nothing was installed", not any(line.startswith("Installing certbot") for line in said),
      said[:3])
listing, site = listed_site(site_file)
key = f"file:/etc/letsencrypt/live/{shop}/fullchain.pem"
check("the site is listed with TLS and the lineage's certificate", site and (site["tls"], site["certKey"],
                                                                            site["certPath"]) == (True, key, key[5:]), site)
left = (listing or {}).get("certDates", {}).get(key, 0) - time.time()
check("about five years left", five_years - 2 * 86400 < left < five_years + 2 * 86400, (left / 86400, listing))
check("nginx answers HTTPS for it", root(f"curl -sk -o /dev/null -w '%{{http_code}}' --resolve {shop}:443:127.0.0.1 "
                                         f"https://{shop}/") == "200")
check("and sends HTTP there", root(f"curl -s -o /dev/null -w '%{{redirect_url}}' -H 'Host: {shop}' http://127.0.0.1/")
      == f"https://{shop}/")

# Beside it: a disabled site that names the lineage, a self-signed certificate of an Apache site and
# one in Caddy's storage.
root(rf"""
le=/etc/letsencrypt/live/{shop}
printf 'server {{\n  listen 8444 ssl;\n  server_name old.{shop};\n  ssl_certificate %s;\n  ssl_certificate_key %s;\n}}\n' \
  $le/fullchain.pem $le/privkey.pem > /etc/nginx/sites-available/le-old
openssl req -x509 -newkey rsa:2048 -nodes -days 400 -subj "/O=Quarn Test/CN=intranet.example.test" \
  -keyout /etc/ssl/private/quarn-intranet.key -out /etc/ssl/certs/quarn-intranet.pem 2>/dev/null
printf '<VirtualHost *:443>\n  ServerName intranet.example.test\n  SSLEngine on\n  SSLCertificateFile /etc/ssl/certs/quarn-intranet.pem\n</VirtualHost>\n' \
  > /etc/apache2/sites-available/intranet.conf
c=/var/lib/caddy/.local/share/caddy/certificates/local/caddy.example.test
mkdir -p $c
openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj /CN=caddy.example.test -addext "subjectAltName=DNS:caddy.example.test" \
  -keyout $c/caddy.example.test.key -out $c/caddy.example.test.crt 2>/dev/null
""")
if capture:
    script = open(os.path.join(source, "tests", "fixtures", "certificates", "cert_list.sh")).read()
    with open(os.path.join(capture, "cert_list_root.txt"), "w") as out:
        out.write(root(script))


def certificates():
    listed = q.call("certs_load", id=sid, timeout=120).get("ok")
    return listed, {c["path"]: c for c in (listed or {}).get("certs", [])}


listed, certs = certificates()
lineage = certs.get(f"/etc/letsencrypt/archive/{shop}/cert1.pem")
check("certs_load lists the lineage, used by nginx", lineage is not None and
      (lineage["name"], lineage["source"], lineage["usedBy"], lineage["letsEncrypt"], lineage["domains"])
      == (shop, "Let's Encrypt", ["nginx"], True, [shop, shop_www]), listed)
check("with pebble's five years", lineage and five_years - 2 * 86400 < lineage["expires"] - time.time() < five_years + 2 * 86400,
      lineage)
intranet = certs.get("/etc/ssl/certs/quarn-intranet.pem")
check("the self-signed certificate of an Apache site", intranet is not None and
      (intranet["source"], intranet["issuer"], intranet["usedBy"], intranet["letsEncrypt"])
      == ("Apache", "Quarn Test", ["Apache"], False), intranet)
caddy = certs.get("/var/lib/caddy/.local/share/caddy/certificates/local/caddy.example.test/caddy.example.test.crt")
check("the certificate in Caddy's storage", caddy is not None and caddy["source"] == "Caddy" and
      0 < caddy["expires"] - time.time() < 8 * 86400, caddy)
check("certbot and its timer", listed and listed["hasCertbot"] and listed["renewal"] == "systemd timer" and listed["complete"],
      listed and {k: v for k, v in listed.items() if k != "certs"})

uses = q.call("certs_usage", id=sid, name=shop, timeout=60).get("ok")
if capture:
    script = open(os.path.join(source, "tests", "fixtures", "certificates", "cert_usage.sh")).read()
    with open(os.path.join(capture, "cert_usage_root.txt"), "w") as out:
        out.write(root(script))
check("certs_usage: the enabled site file active, the other not", uses == [
    {"file": "/etc/nginx/sites-available/le-old", "active": False},
    {"file": site_file, "active": True}], uses)
check("certs_usage of a lineage no file names", q.call("certs_usage", id=sid, name="nothing.test").get("ok") == [])
# Any folder name is a lineage's (quoted wherever it goes); a path, an empty name or a control
# character is none.
for command, args in (("certs_usage", {"name": "a\nb"}), ("certs_delete", {"name": "../x"}),
                      ("certs_renew", {"name": "a/b"}), ("certs_delete", {"name": ""}), ("certs_renew", {"name": ".."})):
    check(f"{command} refuses {args['name']!r}", q.call(command, id=sid, **args).get("error") == "Invalid certificate name.")
check("no task was started for them", not q.events("task-update"))

# Renewals: all (nothing is due, so nothing is renewed), then one, forced, through pebble.
done, log = task_end(q.call("certs_renew", id=sid, name=None).get("ok"))
check("renewing all completes", done == ("completed", "Renew all certificates"), (done, log[-8:]))
check("with nothing due", any("not due for renewal" in line for line in log), log[-8:])
done, log = task_end(q.call("certs_renew", id=sid, name=shop).get("ok"))
check("a forced renewal of one completes", done == ("completed", f"Renew certificate {shop}"),
      (done, log[-8:]))
check("neither renewal paused first, as certbot does when it has no terminal",
      root("cat /var/log/letsencrypt/letsencrypt.log* | grep -c 'random delay' || true").strip() == "0")
_, certs = certificates()
check("its new certificate is listed", f"/etc/letsencrypt/archive/{shop}/cert2.pem" in certs, list(certs))

# A name that no longer resolves for the ACME server (checked there before the renewal starts):
# the renewal fails in its task with certbot's reasons.
root(f"/root/quarn-acme/unresolvable {shop}")
done, log = task_end(q.call("certs_renew", id=sid, name=shop).get("ok"))
reasons = [line.strip() for line in log if line.strip().startswith(("Domain:", "Type:", "Detail:"))]
check("a renewal that cannot be checked fails with certbot's reasons", done[0] == "failed"
      and reasons[:2] == [f"Domain: {shop}", "Type:   connection"] and reasons[2].startswith("Detail: "), (done, log[-15:]))
if capture:
    with open(os.path.join(capture, "certbot_renew_failed.txt"), "w") as out:
        out.write("\n".join(log) + "\n")

# Apache: port 80 handed over, a site made, and its certificate; certbot's Apache plugin is not in
# the image, so the run installs it through the apt proxy first.
over = q.call("web_take_over", id=sid, engine="apache", timeout=120, **{"from": "nginx"}).get("ok")
check("Apache takes port 80", over and over["ok"], over)
made = q.call("web_create_site", id=sid, site={"engine": "apache", "domains": [apache_name], "root": "/var/www/apache-le"},
              timeout=120)
check("the Apache site is made", (made.get("ok") or {}).get("result", {}).get("succeeded"), made)
_, site = listed_site(f"/etc/apache2/sites-available/{apache_name}.conf")
reply, status, said = certbot("apache", site["certbotDomains"] if site else [apache_name])
check("the Apache run installs the plugin first, then issues", status == 0
      and said[0] == "Installing certbot and its apache plugin..."
      and said[-1] == "Certificate installed. HTTP requests are now redirected to HTTPS.", (status, said[:3], said[-12:]))
check("the plugin stays installed", "* apache" in root("certbot plugins 2>/dev/null"))
check("Apache answers HTTPS for it", root(f"curl -sk -o /dev/null -w '%{{http_code}}' --resolve {apache_name}:443:127.0.0.1 "
                                          f"https://{apache_name}/") == "200")
_, certs = certificates()
check("its lineage is used by Apache", (certs.get(f"/etc/letsencrypt/archive/{apache_name}/cert1.pem") or {}).get("usedBy")
      == ["Apache"], list(certs))

# Deleting the nginx site's lineage.
done, log = task_end(q.call("certs_delete", id=sid, name=shop).get("ok"))
left = root("ls /etc/letsencrypt/live /etc/letsencrypt/archive /etc/letsencrypt/renewal")
check("certs_delete removes the lineage", done == ("completed", f"Delete certificate {shop}")
      and shop not in left.split(), (done, left))
_, certs = certificates()
check("and the list no longer has it, the other one stays", not any(c["name"] == shop for c in certs.values())
      and any(c["name"] == apache_name for c in certs.values()), list(certs))
q.close()
check.finish()
PY
