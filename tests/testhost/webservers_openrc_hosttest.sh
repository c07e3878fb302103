#!/usr/bin/env bash
# Web server starts and take-overs judged by OpenRC's word, not by the init script's exit status,
# on the OpenRC kind of test host: Debian's apache2 init script exits 0 from a start that failed
# ("Action 'start' failed."). A start of an Apache that cannot bind port 80 (nginx holds it) and
# a take-over from nginx to an Apache whose configuration passes its test but cannot bind answer
# an error, Apache is not running, and nginx serves port 80 afterwards.
set -euo pipefail
QUARN_TESTHOST_KIND=openrc bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
from ipc_driver import Checks, QuarnIpc, save_testhost_server, testhost_root as root

check = Checks()
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def running(service):
    return root(f"rc-service {service} status >/dev/null 2>&1 && echo up || echo down").strip()


def server_header():
    return root("curl -s -m 5 -o /dev/null -w '%{http_code} ' http://127.0.0.1/ || true; "
                "curl -s -m 5 -I http://127.0.0.1/ | tr -d '\\r' | sed -n 's/^[Ss]erver: *//p' || true").strip()


check("nginx serves port 80 and Apache is stopped", running("nginx") == "up" and running("apache2") == "down"
      and server_header().startswith("200 nginx"), server_header())

started = q.call("web_service", id=sid, engine="apache", action="start", timeout=120).get("ok", {})
check("a start of an Apache that cannot bind answers an error", started.get("ok") is False, started)
check("saying that the service does not run",
      "The service apache2 is not running after the start." in started.get("text", ""), started)
check("Apache is not running and nginx still serves",
      running("apache2") == "down" and running("nginx") == "up" and server_header().startswith("200 nginx"),
      server_header())

# Its test passes; sshd holds port 22, so its start fails once nginx has left port 80.
root("printf 'Listen 22\\n' >> /etc/apache2/ports.conf && apache2ctl configtest")
over = q.call("web_take_over", id=sid, timeout=180, **{"from": "nginx", "engine": "apache"}).get("ok", {})
check("a take-over to an Apache that cannot bind answers an error", over.get("ok") is False, over)
check("saying so, and that nginx is started again",
      "The service apache2 is not running after its start." in over.get("text", "")
      and "Starting nginx again." in over.get("text", ""), over)
check("nginx serves port 80 again and Apache is not running",
      running("nginx") == "up" and running("apache2") == "down" and server_header().startswith("200 nginx"),
      server_header())

root("sed -i '/^Listen 22$/d' /etc/apache2/ports.conf")
over = q.call("web_take_over", id=sid, timeout=180, **{"from": "nginx", "engine": "apache"}).get("ok", {})
check("a take-over to an Apache that can bind", over == {"ok": True, "summary": "Nginx stopped, Apache started",
                                                         "text": ""}, over)
check("Apache serves port 80", running("apache2") == "up" and server_header().startswith("200 Apache"),
      server_header())
q.close()
check.finish()
PY
