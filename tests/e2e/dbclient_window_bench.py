"""The benchmark's window half (bench/dbclient_page_bench.cpp runs it under Xvfb with a keyring): a
100,000-row PostgreSQL SELECT in a SQL tab of the real window on the test host, five times; each
run's time from the click on Run to the first 1000 rows on screen, measured in the page, is
appended to the file named by QUARN_BENCH_FIGURES, one number of milliseconds per line.

Usage: dbclient_window_bench.py BINARY (the QUARN_TESTHOST_* values in the environment)."""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import open_server_page  # noqa: E402

binary = sys.argv[1]
env = os.environ
work = tempfile.mkdtemp(prefix="quarn-dbclient-window-bench-")
for folder in ("run", "data", "home"):
    os.mkdir(os.path.join(work, folder), 0o700)
data = os.path.join(work, "data")
os.environ.update(QUARN_DATA_DIR=data, XDG_RUNTIME_DIR=os.path.join(work, "run"), HOME=os.path.join(work, "home"),
                  QUARN_UPDATE_URL="https://127.0.0.1:9/latest.json", WEBKIT_DISABLE_COMPOSITING_MODE="1")
with open(os.path.join(data, "servers.json"), "w") as f:
    json.dump([{"id": "testhost", "name": "test-host", "host": env["QUARN_TESTHOST_SSH_HOST"],
                "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": "root",
                "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}], f)
with open(env["QUARN_TESTHOST_KNOWN_HOSTS"]) as known, open(os.path.join(data, "known_hosts"), "w") as out:
    out.write(known.read())
with open(os.path.join(data, "db-connections.json"), "w") as f:
    json.dump([{"id": "pg", "serverId": "testhost", "engine": "postgres", "name": "pg", "host": "127.0.0.1", "port": 5432,
                "user": "postgres", "database": "postgres", "filePath": "", "localAdmin": True}], f)

SQL = "SELECT g, md5(g::text) FROM generate_series(1, 100000) g"
# Starts a run from inside the page and notes when the answer's 1000th row is in the document.
START = """
const output = document.querySelector('.dbc-output');
const before = Number(output.dataset.answers);
window.__bench = null;
const started = performance.now();
const seen = new MutationObserver(() => {
  if (Number(output.dataset.answers) > before && document.querySelectorAll('.dbc-result tbody tr').length === 1000) {
    window.__bench = performance.now() - started;
    seen.disconnect();
  }
});
seen.observe(output, {subtree: true, childList: true, attributes: true});
[...document.querySelectorAll('.dbc-toolbar button')].find((b) => b.textContent.trim() === 'Run').click();
return null;
"""

session = Session(binary)
try:
    session.wait_for_page()
    open_server_page(session, "Database Client")
    session.click("//div[contains(@class,'dbc-saved')][.//strong[text()='pg']]//button[text()='Connect']", 90)
    editor = "//div[contains(@class,'dbc-editor')]//div[contains(@class,'cm-content')]"
    session.click(editor, 90)
    session.type(editor, SQL, clear=False)
    # A first run warms the session and the page.
    for run in range(6):
        session.script(START)
        wait_until(lambda: session.script("return window.__bench"), 300, "the rows")
        if run:
            with open(env["QUARN_BENCH_FIGURES"], "a") as f:
                f.write(f"{session.script('return window.__bench')}\n")
finally:
    session.close()
    shutil.rmtree(work, ignore_errors=True)
