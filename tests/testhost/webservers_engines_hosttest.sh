#!/usr/bin/env bash
# The configuration test, service actions and take-over of the web ports through quarn-ipc on the
# isolated test host: nginx's test passes and then fails for a broken file, a later quick detection
# shows that result, a reload of the broken configuration is refused while nginx keeps serving,
# stop, start, enable and disable answer their summaries, and the ports go from nginx to Apache.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def call(command, **args):
    reply = q.call(command, id=sid, timeout=120, **args)
    if not check(f"{command} {args} answers", "ok" in reply, reply):
        check.finish()
    return reply["ok"]


def state(unit):
    return root(f"systemctl is-active {unit} || true; systemctl is-enabled {unit} || true").split()


def serves():
    return root("curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1/ || true")


passed = call("web_test", engine="nginx")
check("nginx's test passes", (passed["ok"], passed["summary"]) == (True, "nginx -t passed."), passed)
check("with nginx's words", "test is successful" in passed["text"], passed)

root("printf 'server { no_such_directive; }\\n' > /etc/nginx/conf.d/broken.conf")
failed = call("web_test", engine="nginx")
check("a broken configuration fails", (failed["ok"], failed["summary"]) ==
      (False, "nginx -t failed (exit 1). Reload and restart stay blocked until this is fixed."), failed)
check("naming the directive", "no_such_directive" in failed["text"], failed)
cached = call("web_detect", deep=False)["info"]["engines"]["nginx"]
check("a later quick detection shows that result", (cached["testExit"], cached["testOutput"]) == (1, failed["text"]), cached)

reload = call("web_service", engine="nginx", action="reload")
check("a reload of the broken configuration is refused",
      (reload["ok"], reload["summary"]) == (False, "The configuration test failed, so nothing was changed."), reload)
check("the guard's line names the reload", reload["text"].startswith(
    "Configuration test failed, so the service was not reloaded:") and "no_such_directive" in reload["text"], reload)
check("nginx keeps serving", serves() == "200" and state("nginx")[0] == "active")
root("rm /etc/nginx/conf.d/broken.conf")

for action, summary, expected in (
        ("stop", "Nginx stopped", ["inactive", "enabled"]),
        ("start", "Nginx started", ["active", "enabled"]),
        ("disable", "Nginx disabled on boot", ["active", "disabled"]),
        ("enable", "Nginx enabled on boot", ["active", "enabled"]),
        ("reload", "Nginx reloaded", ["active", "enabled"])):
    result = call("web_service", engine="nginx", action=action)
    check(f"{action}: its summary", result == {"ok": True, "summary": summary, "text": ""}, result)
    check(f"{action}: the unit's state", state("nginx") == expected, state("nginx"))
check("an unknown action", "unknown variant `kill`" in q.call("web_service", id=sid, engine="nginx", action="kill")
      .get("error", ""))

over = call("web_take_over", **{"from": "nginx", "engine": "apache"})
check("the ports go to Apache", over == {"ok": True, "summary": "Nginx stopped, Apache started", "text": ""}, over)
check("nginx stopped, its boot setting kept", state("nginx") == ["inactive", "enabled"], state("nginx"))
check("Apache running, not enabled by it", state("apache2") == ["active", "disabled"], state("apache2"))
check("Apache answers on port 80", serves() == "200")
# The ports are never left unserved: a configuration that fails its test changes nothing, and a
# start that fails puts the old engine back.
root("printf 'this is not a Caddyfile {\\n' > /etc/caddy/Caddyfile")
stuck = call("web_take_over", **{"from": "apache", "engine": "caddy"})
check("a configuration that fails its test changes nothing",
      (stuck["ok"], stuck["summary"]) == (False, "The configuration test failed, so nothing was changed.")
      and "Caddyfile" in stuck["text"], stuck)
check("Apache keeps running", state("apache2")[0] == "active" and serves() == "200")
root("printf ':22 {\\n\\trespond ok\\n}\\n' > /etc/caddy/Caddyfile")
stuck = call("web_take_over", **{"from": "apache", "engine": "caddy"})
check("a start that fails", (stuck["ok"], stuck["summary"]) == (False, "The command exited with status 1."), stuck)
check("with the unit's journal", "caddy" in stuck["text"].lower(), stuck)
check("Apache is started again and serves", state("apache2")[0] == "active" and serves() == "200")
q.close()
check.finish()
PY
