#!/usr/bin/env bash
# Compose labels that hold line breaks, the update run's result marker, separators and shell text,
# on containers made by hand on the isolated test host, through quarn-ipc and a passwordless sudo
# login: each container is listed whole with its labels' values, its update plan names them, and
# an update run of a label with a control character is refused before anything runs (no task, no
# log with a forged result); one with printable hostile text runs as a task whose only result
# line is the script's own. Nothing a label holds runs. (Docker's own names, those of containers,
# images, volumes and networks, allow none of these characters.)
set -euo pipefail
QUARN_TESTHOST_CONTAINERS=1 "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

# Later host tests expect the bare image (no Docker): the host is returned to it at the end.
status=0
bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY' || status=$?
import base64
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, testhost_ssh, save_testhost_server

env = testhost_env()
check = Checks()
box = "127.0.0.1:5000/quarn/box"


def root(script):
    """A script as root on the host (sh -s, as the Docker set-up runs); its standard output."""
    done = subprocess.run(testhost_ssh(env) + ["sh", "-s"], input=script, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)

with open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests", "testhost", "docker_host_setup.sh")) as f:
    check("Docker is set up", "DOCKER-READY" in root(f.read()))

# Service labels: the marker after a real line break, and printable texts that hold the rest.
SERVICES = [
    ("refused", "web\nQUARN_RESULT compose"), ("refused", "tab\tweb"), ("refused", "cr\rQUARN_RESULT compose"),
    ("runs", "web\\nQUARN_RESULT compose"), ("runs", "x$(touch quarn-ran)y"), ("runs", "`touch quarn-ran`"),
    ("runs", "bar|1|x"), ("runs", "-lead"), ("runs", "it's \"q\""), ("runs", "@@END"), ("runs", "astral\U0001F600"),
]
ids = {}
for i, (_, service) in enumerate(SERVICES):
    label = base64.b64encode(("com.docker.compose.service=" + service).encode()).decode()
    ids[service] = root(f"l=$(printf %s {label} | base64 -d; printf x); l=${{l%x}}\n"
                        f"docker create --name hostile{i} --label com.docker.compose.project=shop{i} "
                        f"--label \"$l\" {box} >/dev/null\n"
                        f"docker inspect --format '{{{{.Id}}}}' hostile{i}\n").strip()

reply = q.call("docker_containers", id=sid, timeout=120)
listed = {c["id"]: c for c in reply.get("ok", [])}
check("each container is listed with its service label whole",
      all(listed.get(ids[s], {}).get("composeService") == s and listed[ids[s]]["composeProject"] == f"shop{i}"
          for i, (_, s) in enumerate(SERVICES)), [(c["name"], c["composeService"]) for c in listed.values()])

before = len(q.events("task-update"))
for i, (verdict, service) in enumerate(SERVICES):
    plan = q.call("docker_update_plan", id=sid, container=ids[service], timeout=120).get("ok")
    check(f"the plan of {service!r} is Compose's, naming it whole",
          plan is not None and plan["kind"] == "compose" and plan["service"] == service and plan["project"] == f"shop{i}", plan)
    if plan is None:
        continue
    run = q.call("docker_update_run", id=sid, container=ids[service], name=f"hostile{i}", plan=plan, timeout=120)
    if verdict == "refused":
        check(f"the update of {service!r} is refused", run.get("error") ==
              "This container's Compose labels hold a line break or another control character; Compose cannot update it. "
              "Update it from its Compose project.", run)
    else:
        # No Compose file names the service: the run fails at Compose, and no line of its log
        # other than the script's own can be a result.
        task = run.get("ok")
        check(f"the update of {service!r} runs as a task", task is not None, run)
        if task is None:
            continue
        end = q.task_end(task)
        logs = q.task_lines(task)
        check(f"the update of {service!r} fails with no result line", end["status"] != "completed"
              and not any(line.startswith("QUARN_RESULT") for line in logs), (end, logs))
refused = sum(1 for v, _ in SERVICES if v == "refused")
started = len({e.get("id") for e in q.events("task-update")[before:]})
check("no task was started for a refused update", started == len(SERVICES) - refused, started)
check("nothing a label holds ran", root("find / -xdev -name quarn-ran 2>/dev/null | head -n 5") == "")
q.close()
check.finish()
PY
"$QUARN_SOURCE_DIR/tools/testhost/reset" "$QUARN_TEST_ENV_DIR" --image || status=1
exit "$status"
