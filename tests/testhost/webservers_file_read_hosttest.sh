#!/usr/bin/env bash
# Reading configuration files for the editor through quarn-ipc on the isolated test host: a file
# only root may read, byte for byte (trailing blank lines, no final newline), a missing file with
# cat's own words, a UTF-8 file that holds U+FFFD as written, and a Latin-1 file refused instead of
# handed on with its bytes replaced.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os
import subprocess
from ipc_driver import Checks, QuarnIpc, testhost_env, save_testhost_server, testhost_root as root

env = testhost_env()
check = Checks()


root(r"""
printf 'server {\n    listen 8090;\n}\n\n\n' > /etc/nginx/conf.d/blank-end.conf
printf 'server { listen 8091; }' > /etc/nginx/conf.d/no-newline.conf
chmod 600 /etc/nginx/conf.d/blank-end.conf
printf '# caf\351\n' > /etc/nginx/conf.d/latin1.conf
printf '# caf\357\277\275\n' > /etc/nginx/conf.d/replacement.conf
""")

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_testhost_server(q)


def read(path):
    return q.call("web_file_read", id=sid, path=path)


check("a root-only file with blank lines at its end, as stored",
      read("/etc/nginx/conf.d/blank-end.conf").get("ok") == "server {\n    listen 8090;\n}\n\n\n", q.seen[-1])
check("a file without a final newline, as stored", read("/etc/nginx/conf.d/no-newline.conf").get("ok") == "server { listen 8091; }")
check("Debian's default site, byte for byte",
      read("/etc/nginx/sites-available/default").get("ok") == root("cat /etc/nginx/sites-available/default"))
check("a missing file: cat's words", read("/etc/nginx/conf.d/missing.conf").get("error")
      == "cat: /etc/nginx/conf.d/missing.conf: No such file or directory", q.seen[-1])
check("a UTF-8 file holding U+FFFD, as stored", read("/etc/nginx/conf.d/replacement.conf").get("ok") == "# caf\ufffd\n",
      q.seen[-1])
check("a Latin-1 file is refused", read("/etc/nginx/conf.d/latin1.conf").get("error")
      == "/etc/nginx/conf.d/latin1.conf is not UTF-8 text, so it cannot be edited here.", q.seen[-1])
check("an unknown server", q.call("web_file_read", id="nope", path="/etc/hosts").get("error")
      == "This server is no longer in the library.")
q.close()
check.finish()
PY
