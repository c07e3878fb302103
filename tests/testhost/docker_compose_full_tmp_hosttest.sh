#!/usr/bin/env bash
# Compose files on a full disk, through quarn-ipc on the isolated test host with a sudo login (a
# sudo password). Each folder is a small tmpfs, limited in size and in inodes:
# - /tmp with room for one page only, and a file to check that is valid in its first page and not
#   as a whole (a key Compose does not know at its end): the check and the save's check say that
#   /tmp is full, never that the file is valid, and the save writes nothing;
# - the backup folder full when a file is saved over: the save stops with "Could not back up …;
#   nothing was changed.", no copy is left there and the file keeps its text.
set -euo pipefail
# Booted so that containers can run inside the guest.
QUARN_TESTHOST_CONTAINERS=1 "${QUARN_SOURCE_DIR:?}/tools/testhost/reset" "${QUARN_TEST_ENV_DIR:?}" --image

# Later host tests expect the bare image (no Docker): the host is returned to it at the end.
status=0
bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY' || status=$?
import os
from ipc_driver import (Checks, QuarnIpc, save_testhost_server, testhost_env, testhost_full_folder as full,
                        testhost_root as root)

env = testhost_env()
check = Checks()
for setup, ready in (("docker_host_setup.sh", "DOCKER-READY"), ("docker_compose_setup.sh", "COMPOSE-READY")):
    with open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "tests", "testhost", setup)) as f:
        check(f"{setup} sets up", ready in root(f.read(), timeout=600))
q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q, "sudo", env["QUARN_TESTHOST_SUDOPW_USER"], {"sudo": env["QUARN_TESTHOST_PASSWORD"]})

path = "/srv/shop/compose.yaml"
padding = "".join(f"# line {n:04} of the notes that keep this file longer than one page\n" for n in range(120))
text = "services:\n  web:\n    image: 127.0.0.1:5000/quarn/box\n" + padding + "    bogus: 1\n"
sentence = "The file was not checked: the server's temporary folder /tmp is full."
answer = q.call("docker_compose_validate", id=sid, path=path, text=text, timeout=120)
check("with room, the unknown key is named", answer.get("error", "").startswith("The Compose file 'compose.yaml' is invalid"),
      answer)
with full("/tmp"):
    root("truncate -s -4096 /tmp/fill")
    answer = q.call("docker_compose_validate", id=sid, path=path, text=text, timeout=120)
    check("the check says that /tmp is full", answer.get("error") == sentence, answer)
    answer = q.call("docker_compose_save", id=sid, path=path, project="shop", text=text, timeout=120)
    check("so does the save", answer.get("error") == sentence, answer)
    left = root("ls -A /tmp")
    check("no copy is left in /tmp", left == "fill\n", left)
check("the save wrote nothing", root(f"test -e {path} || echo none") == "none\n")

first = "services:\n  web:\n    image: 127.0.0.1:5000/quarn/box\n"
root(f"mkdir -p /srv/shop && printf '%s' '{first}' > {path}")
with full("/var/backups/quarn/compose"):
    answer = q.call("docker_compose_save", id=sid, path=path, project="shop", text=first + "# changed\n", timeout=120)
    check("the save stops when its backup fails",
          answer.get("error", "").endswith(f"Could not back up {path}; nothing was changed."), answer)
    left = root("ls -A /var/backups/quarn/compose")
    check("no copy is left in the backup folder", left == "fill\n", left)
check("the file keeps its text", root(f"cat {path}") == first)

check("quarn-ipc ends cleanly", q.close() == 0)
check.finish()
PY
"$QUARN_SOURCE_DIR/tools/testhost/reset" "$QUARN_TEST_ENV_DIR" --image || status=1
exit "$status"
