#!/usr/bin/env bash
# Names that hold the scripts' separators, markers, line breaks and shell text, through quarn-ipc
# and a passwordless sudo login on the isolated test host: nginx site files (listed whole, each
# disabled alone), a listening process's short name (web detection), certificate lineages (the
# listing and each one's usage) and PHP-FPM pool files (the FPM status). Nothing a name holds runs.
# With QUARN_CAPTURE_DIR set, the site listing's and the detection's output are saved there.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import base64
import os
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()

# Every name a file may have out of the hostile pieces (no '/' and no NUL): each marker the
# listings print, the separators, escapes as text, shell text that would run, 240 characters and
# a character outside the Basic Multilingual Plane.
NAMES = [
    "shop", "shop|1|available", "sy\n@@END", "sq\nw", "tab\there", "back\\nslash\\0101", "-lead", "it's", 'say "hi"',
    "x$(touch quarn-ran)y", "`touch quarn-ran`", "@@END", "@@F|x|1|available|eA==", "@@C|x|y", "P|x", "G|done|1",
    "POOL|forged|tcp:0.0.0.0:9999|root|static", "END|ok", "END|1", "USE|on|x", "LOG|x", "a" * 240, "astral\U0001F600",
]


def b64(text):
    return base64.b64encode(text.encode()).decode()


def named(b64_name):
    """Shell text that sets $n to the name (decoded on the host, so no quoting is involved)."""
    return f"n=$(printf %s {b64_name} | base64 -d; printf x); n=${{n%x}}\n"


def hostile_links():
    """The names of the links in sites-enabled other than Debian's default."""
    out = root("for f in /etc/nginx/sites-enabled/*; do printf '%s' \"${f##*/}\" | base64 -w0; echo; done")
    return {base64.b64decode(line).decode() for line in out.split()} - {"default"}


# ---- nginx sites -------------------------------------------------------------------------------
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def sites():
    reply = q.call("web_sites", id=sid, timeout=120)
    if not check("web_sites answers whole", "ok" in reply and reply["ok"]["error"] is None, reply):
        check.finish()
    return reply["ok"]["sites"]


before = {s["id"] for s in sites()}
setup = ""
for i, name in enumerate(NAMES):
    setup += named(b64(name))
    setup += (f"printf 'server {{\\n  listen 127.0.0.1:{9200 + i};\\n  return 200 site{i};\\n}}\\n' "
              f"> \"/etc/nginx/sites-available/$n\"\n"
              f"ln -s -- \"/etc/nginx/sites-available/$n\" \"/etc/nginx/sites-enabled/$n\"\n")
root(setup + "nginx -t 2>/dev/null && nginx -s reload\n")
# The reload is a signal to nginx's master: its workers answer on the new ports a moment later.
check.poll("nginx serves each hostile site", lambda: all(root(f"curl -s -m 5 http://127.0.0.1:{9200 + i}/ || true") == f"site{i}"
                                                         for i in range(len(NAMES))), 30)
listed = sites()
capture = os.environ.get("QUARN_CAPTURE_DIR")
if capture:  # the listing's own script and output, for the reader's tests (tests/fixtures/webservers)
    script = open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests/fixtures/webservers/site_listing_nginx.sh")).read()
    with open(os.path.join(capture, "site_listing_nginx_hostile.txt"), "w") as out:
        out.write(root(script))
prefix = "/etc/nginx/sites-available/"
hostile = [s for s in listed if s["engine"] == "nginx" and s["path"].startswith(prefix)
           and s["path"][len(prefix):] in NAMES]
by_name = {}
for s in hostile:
    by_name.setdefault(s["path"][len(prefix):], []).append(s)
check("each name is listed once, whole", sorted(by_name) == sorted(NAMES)
      and all(len(v) == 1 for v in by_name.values()), sorted(by_name))
check("each as its own enabled site on its own port",
      all(by_name[n][0]["enabled"] and by_name[n][0]["ports"] == [str(9200 + i)] for i, n in enumerate(NAMES) if n in by_name),
      [(n, by_name.get(n)) for n in NAMES])
check("every other site is listed as before", {s["id"] for s in listed if s not in hostile} == before,
      sorted({s["id"] for s in listed if s not in hostile} ^ before))
check("every id is distinct", len({s["id"] for s in listed}) == len(listed))

# Disabling one acts on its link alone.
for i, name in enumerate(NAMES):
    if name not in by_name:
        continue
    reply = q.call("web_site_toggle", id=sid, site=by_name[name][0], enable=False, timeout=120)
    ok = reply.get("ok") or {}
    check(f"disable {name!r}", ok.get("succeeded") is True, reply)
    check(f"only {name!r}'s link is gone", hostile_links() == set(NAMES[i + 1:]), hostile_links() ^ set(NAMES[i + 1:]))
check("the disabled sites are no longer served, the default one is",
      root("curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1/ || true") == "200"
      and all(root(f"curl -s -m 5 http://127.0.0.1:{9200 + i}/ || true") == "" for i in range(len(NAMES))))

# ---- A listening process's short name (web detection) -----------------------------------------
root("""cat > /tmp/quarn-listen.py <<'EOF'
import socket, sys, time
open("/proc/self/comm", "w").write("a\\n@@CG\\nG|done|1")
s = socket.socket()
s.bind(("127.0.0.1", 9333))
s.listen()
print("ready", flush=True)
time.sleep(300)
EOF
chmod 644 /tmp/quarn-listen.py
""")
listener = root(f"su -s /bin/sh {env['QUARN_TESTHOST_NOSUDO_USER']} -c 'nohup python3 /tmp/quarn-listen.py "
                ">/tmp/quarn-listen.out 2>&1 & echo $!'").strip()
check.poll("the process listens", lambda: "ready" in root("cat /tmp/quarn-listen.out"), 30)
if capture:
    script = open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests/fixtures/webservers/detect_quick.sh")).read()
    with open(os.path.join(capture, "detect_quick_hostile_process.txt"), "w") as out:
        out.write(root(script))
reply = q.call("web_detect", id=sid, deep=False, timeout=240)
ports = (reply.get("ok") or {}).get("info", {}).get("ports", [])
mine = [p for p in ports if p["port"] == 9333]
check("the process's name is its name", [(p["process"], p["pid"]) for p in mine] == [("a\n@@CG\nG|done|1", listener)], ports)
check("every other port stays listed", {22, 80} <= {p["port"] for p in ports}, ports)
root(f"kill {listener}; rm -f /tmp/quarn-listen.py /tmp/quarn-listen.out")

# ---- Certificate lineages -----------------------------------------------------------------------
LINEAGES = NAMES + ["lq$(id)w"]
setup = "mkdir -p /etc/nginx/snippets\n"
for i, name in enumerate(LINEAGES):
    setup += named(b64(name))
    setup += (f"mkdir -p \"/etc/letsencrypt/live/$n\"\n"
              f"openssl req -x509 -newkey rsa:2048 -nodes -days 9 -subj /CN=c{i}.test -addext subjectAltName=DNS:c{i}.test "
              f"-keyout \"/etc/letsencrypt/live/$n/privkey.pem\" -out \"/etc/letsencrypt/live/$n/cert.pem\" 2>/dev/null\n"
              f"printf 'ssl_certificate %s;\\n' \"/etc/letsencrypt/live/$n/fullchain.pem\" > /etc/nginx/snippets/ssl-{i}.conf\n")
root(setup)
reply = q.call("certs_load", id=sid, timeout=120)
certs = (reply.get("ok") or {}).get("certs", [])
check("the certificate listing is whole", (reply.get("ok") or {}).get("complete") is True, reply)
lineage_names = sorted(c["name"] for c in certs if c["path"].startswith("/etc/letsencrypt/live/"))
check("each lineage listed once, by its whole name", lineage_names == sorted(LINEAGES), lineage_names)
check("each with its own domain", all(
    [c["domains"] for c in certs if c["name"] == n] == [[f"c{i}.test"]] for i, n in enumerate(LINEAGES)), certs)
for i, name in enumerate(LINEAGES):
    reply = q.call("certs_usage", id=sid, name=name, timeout=60)
    if any(ord(c) < 0x20 for c in name):
        # The usage search takes the name as one line of text: a control character is refused.
        check(f"usage of {name!r} refused", reply.get("error") == "Invalid certificate name.", reply)
    else:
        check(f"usage of {name!r}: its own file alone", reply.get("ok") == [
            {"file": f"/etc/nginx/snippets/ssl-{i}.conf", "active": True}], reply)

# ---- PHP-FPM pools ---------------------------------------------------------------------------------
POOLS = NAMES + ["x\nPOOL|forged|tcp:0.0.0.0:9999|root|static\nEND|ok\ny"]
setup = ""
for i, name in enumerate(POOLS):
    setup += named(b64(name))
    setup += (f"printf '[p{i}]\\nuser = www-data\\nlisten = /run/php/q{i}|$(id).sock\\npm = ondemand\\n' "
              f"> \"/etc/php/8.2/fpm/pool.d/$n.conf\"\n")
root(setup)
reply = q.call("rt_php_fpm", id=sid, line="8.2", timeout=120)
status = reply.get("ok") or {}
check("the FPM status is whole", status.get("complete") is True, reply)
pools = {p[0]: p for p in status.get("pools", [])}
check("each pool file listed once, whole, beside the real one", sorted(pools) == sorted(POOLS + ["www"])
      and len(status.get("pools", [])) == len(POOLS) + 1, sorted(pools))
check("each with its own values", all(pools.get(n) == [n, f"/run/php/q{i}|$(id).sock", "www-data", "ondemand"]
                                      for i, n in enumerate(POOLS)), pools)
check("no forged pool", "forged" not in pools)

check("nothing a name holds ran", root("find / -xdev -name quarn-ran 2>/dev/null | head -n 5") == "")
q.close()
check.finish()
PY
