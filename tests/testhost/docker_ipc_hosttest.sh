#!/usr/bin/env bash
# Every Docker container and engine command through quarn-ipc on the isolated test host, each with
# its own answer: the status of the bare host and of the set-up one, a run that pulls (a task) and
# one that starts at once, the listing, inspection, logs read and followed, the shell line, the
# actions, rename, stats and removal, the docker group, the service, the update check and the
# refusals of the upgrade and the install for a login without sudo; then images, networks,
# volumes, disk usage, clean-up, Compose projects and container update plans and runs.
set -euo pipefail
# Booted so that containers can run inside the guest.
QUARN_TESTHOST_CONTAINERS=1 "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

# Later host tests expect the bare image (no Docker): the host is returned to it at the end.
status=0
bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY' || status=$?
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env

env = testhost_env()
work = os.environ["WORK"]
check = Checks()
box = "127.0.0.1:5000/quarn/box"


def root(script):
    done = subprocess.run(
        ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes",
         "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"], "-o", "LogLevel=ERROR",
         "-p", env["QUARN_TESTHOST_SSH_PORT"], "-i", env["QUARN_TESTHOST_KEY"],
         env["QUARN_TESTHOST_ROOT_USER"] + "@" + env["QUARN_TESTHOST_SSH_HOST"], "sh", "-s"],
        input=script, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


q = QuarnIpc(os.path.join(work, "data"))


def save(name, user):
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TESTHOST_SSH_HOST"],
        "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": user,
        "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


sid = save("root", "root")
nopw = save("nopw", env["QUARN_TESTHOST_NOPASSWD_USER"])
nosudo = save("nosudo", env["QUARN_TESTHOST_NOSUDO_USER"])
sudo_sentence = ("This login is not allowed to use sudo (or no sudo password is saved for the server), "
                 "so this action cannot run.")


def ok(cmd, timeout=120, **args):
    reply = q.call(cmd, timeout=timeout, **args)
    check(f"{cmd} answers", "ok" in reply, reply)
    return reply.get("ok")


def error(cmd, **args):
    return q.call(cmd, **args).get("error")


bare = ok("docker_status", id=sid)
check("the bare host has no engine", bare["engine"]["installed"] is False and bare["canRoot"] is True, bare)
check("the status keeps its key order", list(bare) == ["engine", "canRoot"] and list(bare["engine"])[:3] == ["installed", "clientVersion", "serverVersion"], bare)
check("installing needs sudo", error("docker_install", id=nosudo) == sudo_sentence)

with open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests", "testhost", "docker_host_setup.sh")) as f:
    check("Docker is set up", "DOCKER-READY" in root(f.read()))
status = ok("docker_status", id=sid)
check("the engine answers root directly", status["engine"]["installed"] and not status["engine"]["useSudo"]
      and status["engine"]["serverVersion"].startswith("20.10"), status)

pulled = ok("docker_run", id=sid, spec={"image": box, "name": "first"})
check("a missing image is pulled by a task", pulled.get("kind") == "task", pulled)
end = q.task_end(pulled["taskId"])
check("the pull-and-start task completes", end["status"] == "completed", end)
started = ok("docker_run", id=sid, spec={"image": box, "name": "second", "restart": "no"})
check("a present image starts at once", started == {"kind": "started"}, started)
check("a bad run is refused", error("docker_run", id=sid, spec={"image": box, "command": "sh -c 'x"}) == "The command has an unclosed quote.")

listing = ok("docker_containers", id=sid)
check("both containers are listed", sorted(c["name"] for c in listing) == ["first", "second"], listing)
first = next(c for c in listing if c["name"] == "first")
detail = ok("docker_inspect", id=sid, container=first["id"])
check("the inspection names the image", detail["detail"]["image"] == box and detail["raw"].startswith("{\n  \""), detail["detail"])
for _ in range(100):
    logs = ok("docker_logs", id=sid, container="first", tail=3, timestamps=False)
    if "tick" in logs:
        break
check("the log holds the container's lines", "tick" in logs, logs)
stream = ok("docker_logs_follow", id=sid, container="first", timestamps=True, onEvent={"$channel": 1})
q.wait(lambda m: m.get("channel") == 1 and m["message"]["event"] == "lines", 60)
ok("stream_stop", id=stream)
q.wait(lambda m: m.get("channel") == 1 and m["message"]["event"] == "exit", 60)
lines = [line for m in q.channel(1) if m["event"] == "lines" for line in m["data"]]
check("followed lines carry time stamps", lines and lines[0].startswith("20") and lines[0].endswith(" tick"), lines)
check("the shell line names docker", ok("docker_shell_command", id=sid, container="first", podman=False).startswith("docker exec -it -- 'first' sh -c "))
check("pause answers its word", ok("docker_container_action", id=sid, container="first", action="pause") == "paused")
check("resume answers its word", ok("docker_container_action", id=sid, container="first", action="unpause") == "resumed")
check("rename answers null", ok("docker_container_rename", id=sid, container="second", name="third") is None)
stats = ok("docker_stats", id=sid)
check("stats have a record per running container", len(stats) == 2 and all("cpuValue" in s for s in stats.values()), stats)
check("remove answers null", ok("docker_container_remove", id=sid, container="third", force=True, volumes=True) is None)
check("the host no longer has it", "third" not in root("docker ps -a --format '{{.Names}}'"))

images = ok("docker_images", id=sid)
check("the image is listed in use", [i["reference"] for i in images] == [box + ":latest"] and images[0]["inUse"], images)
pull = ok("docker_pull", id=sid, image=" " + box + " ")
check("a pull is a task", q.task_end(pull)["status"] == "completed")
check("a bad image name is refused", error("docker_pull", id=sid, image="-x") == "The image name is not valid.")
check("an image in use is not removed without force", "conflict" in error("docker_image_remove", id=sid, reference=box + ":latest", force=False))
check("dangling images are pruned with their size", ok("docker_prune_images", id=sid) == "0 B")
check("a network is created", ok("docker_network_create", id=sid, name="app-net", driver="bridge", subnet="172.28.0.0/16") is None)
networks = ok("docker_networks", id=sid)
check("networks are sorted by name", [n["name"] for n in networks] == ["app-net", "bridge", "host", "none"], networks)
check("a bad subnet is refused", error("docker_network_create", id=sid, name="x", driver="bridge", subnet="10.0.0.0") == "The subnet must be in CIDR form, for example 172.28.0.0/16.")
check("the network is removed", ok("docker_network_remove", id=sid, network=networks[0]["id"]) is None)
check("a volume is created", ok("docker_volume_create", id=sid, name=" cache ") is None)
check("the volume is listed", "cache" in [v["name"] for v in ok("docker_volumes", id=sid)])
check("its usage is read", ok("docker_volume_usage", id=sid).get("cache", [None])[0] == 0)
check("the volume is removed", ok("docker_volume_remove", id=sid, name="cache") is None)
check("unused volumes are pruned", ok("docker_prune_volumes", id=sid).endswith(" B"))
rows = ok("docker_disk_usage", id=sid)
check("the disk usage has its four rows", [r["kind"] for r in rows] == ["Images", "Containers", "Local Volumes", "Build Cache"], rows)
choices = {"stoppedContainers": True, "danglingImages": True, "allUnusedImages": False, "buildCache": True, "unusedNetworks": False, "unusedVolumes": False}
clean = ok("docker_prune", id=sid, choices=choices)
check("the clean-up task completes", q.task_end(clean)["status"] == "completed")
check("a clean-up without choices is refused", error("docker_prune", id=sid, choices={**choices, "stoppedContainers": False, "danglingImages": False, "buildCache": False}) == "Choose what to clean up.")
check("the reclaimed space is summed", ok("docker_reclaimed", lines=["Total reclaimed space: 1.5GB", "Total reclaimed space: 512MB"]) == "2.0 GB")

with open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests", "testhost", "docker_compose_setup.sh")) as f:
    check("Compose is set up", "COMPOSE-READY" in root(f.read()))
check("no Compose project yet", ok("docker_compose_list", id=sid, composeVersion="1.29.2") == [])
compose_text = "services:\n  web:\n    image: " + box + "\n"
check("a bad key is named on one line", error("docker_compose_validate", id=sid, path="/srv/shop/compose.yaml", text=compose_text + "    bogus: 1\n").startswith("The Compose file 'compose.yaml' is invalid because:"))
check("a good text is accepted", ok("docker_compose_validate", id=sid, path="/srv/shop/compose.yaml", text=compose_text) is None)
check("a bad project name is refused", error("docker_compose_save", id=sid, path="/srv/shop/compose.yaml", project="../x", text=compose_text).startswith("Project names use"))
saved = ok("docker_compose_save", id=sid, path="/srv/shop/compose.yaml", project="shop", text=compose_text)
check("the save brings the project up", q.task_end(saved)["status"] == "completed")
projects = ok("docker_compose_list", id=sid, composeVersion="1.29.2")
check("the project is listed", projects == [{"name": "shop", "status": "running(1)", "configFiles": ["/srv/shop/compose.yaml"]}], projects)
check("the file is read", ok("docker_compose_read", id=sid, path="/srv/shop/compose.yaml") == compose_text)
stopped = ok("docker_compose_action", id=sid, project=projects[0], verb="stop")
check("a verb runs as a task", q.task_end(stopped)["status"] == "completed")

web_id = root("docker ps -aq --no-trunc --filter label=com.docker.compose.project=shop").strip()
compose_plan = ok("docker_update_plan", id=sid, container=web_id)
check("a Compose service is planned for Compose", compose_plan == {
    "kind": "compose", "project": "shop", "workingDir": "/srv/shop", "configFiles": ["/srv/shop/compose.yaml"],
    "service": "web"} and list(compose_plan)[0] == "kind", compose_plan)
plan = ok("docker_update_plan", id=sid, container=first["id"])
check("a plain container is planned for a recreate", plan["kind"] == "recreate" and list(plan["plan"]) == [
    "name", "image", "createWords", "connects"] and plan["plan"]["createWords"][:2] == ["--name", "first"], plan)
update_task = ok("docker_update_run", id=sid, container=first["id"], name="first", plan=plan)
check("the update runs as a task", q.task_end(update_task)["status"] == "completed")
logs = next(t["logs"] for t in ok("tasks_list") if t["id"] == update_task)
check("the same image is up to date", logs[-1] == "QUARN_RESULT up-to-date", logs)
check("a pinned plan is refused", error("docker_update_run", id=sid, container=first["id"], name="first",
                                        plan={"kind": "pinned", "image": "sha256:ab"})
      == "This container uses a fixed image id or digest; there is nothing newer to pull.")

added = ok("docker_add_to_group", id=nopw)
check("the group change explains the reconnect", added.startswith(env["QUARN_TESTHOST_NOPASSWD_USER"] + " was added to the docker group."), added)
check("the service restarts", ok("docker_service", id=sid, init="systemd", action="restart") == "Docker service restarted.")
update = ok("docker_engine_update", id=sid, packageManager="apt-get", serverVersion=status["engine"]["serverVersion"], refreshIndex=False)
check("Debian's engine is current", update is None, update)
check("an unknown package manager is refused", error("docker_engine_upgrade", id=sid, packageManager="sh", update=["docker-ce", "1", "2"])
      == "Update checks are available on apt, dnf and yum based systems.")

q.close()
check.finish()
PY
"$QUARN_SOURCE_DIR/tools/testhost/reset" "$QUARN_TEST_ENV_DIR" --image || status=1
exit "$status"
