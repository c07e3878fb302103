"""The Docker page in the real window against the isolated test host, checked against the host's
own `docker`: the bare host shows the not-installed screen with the install offer; once Docker is
set up (tests/testhost/docker_host_setup.sh) a container is run from the form, whose preview shows
the command line, pulled from the local registry as a task, listed, opened on its logs, stopped
after the question and started again, renamed, given a shell in a terminal tab and removed.

Usage: docker_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder; with
SHOT_DIR set the screens are saved there as PNGs)."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
login = env["QUARN_TESTHOST_NOPASSWD_USER"]
work = os.environ["E2E_WORK"]
shots = os.environ.get("SHOT_DIR")
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, login)
box = "127.0.0.1:5000/quarn/box"


def page_text():
    return text_of(session, ".docker-page") or ""


def shoot(name):
    if shots:
        time.sleep(0.5)
        session.screenshot(os.path.join(shots, f"{name}.png"))


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def docker(format_, name):
    return on_host(env, f"docker ps -a --filter name=^{name}$ --format '{format_}'").strip()


def row(name):
    return f"//table[contains(@class,'docker-table')]//tr[@data-container='{name}']"


def row_menu(name, item):
    session.click(f"{row(name)}//button[@aria-label='More for {name}']")
    # A toast of the last action may lie over the menu's lower items: the item is clicked as the
    # page's own handler would get it.
    entry = f"//button[contains(@class,'menu-item') and normalize-space()='{item}']"
    session.wait_shown(entry)
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.click()", entry)


session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Docker")
    wait_until(lambda: "Docker is not installed" in page_text(), 90, "the not-installed screen")
    check("the install is offered with its description", "Docker's official apt repository" in page_text(), page_text())
    session.wait_shown("//button[normalize-space()='Install Docker']")
    shoot("docker-not-installed")

    with open(os.path.join(here, "..", "testhost", "docker_host_setup.sh")) as f:
        check("Docker is set up on the host", "DOCKER-READY" in on_host(env, f.read()))
    click_button(session, "Refresh", "//div[contains(@class,'docker-page')]")
    wait_until(lambda: "No containers" in page_text(), 90, "the empty container list")
    check("the login reaches Docker through sudo", "via sudo" in page_text(), page_text())

    # Run from the form: the preview shows the line the server gets; the image is pulled first.
    click_button(session, "Run container")
    form = modal("Run a container")
    session.wait_shown(form)
    session.type(f"{form}//input[@placeholder='nginx:alpine']", box)
    session.type(f"{form}//input[@placeholder='Optional']", "ticker")
    preview = lambda: text_of(session, "[data-testid=run-preview]") or ""
    wait_until(lambda: preview() == f"docker run -d --name ticker --restart unless-stopped {box}", 15, "the preview")
    shoot("docker-run-form")
    click_button(session, "Run", f"{form}//div[contains(@class,'modal-foot')]")
    session.wait_gone(form, 30)
    session.wait_shown(row("ticker"), 180)
    wait_until(lambda: docker("{{.State}}", "ticker") == "running", 60, "the container running on the host")
    wait_until(lambda: "1 running of 1" in page_text(), 30, "the running count")
    shoot("docker-containers")

    # Details open on the logs, which follow the container.
    click_button(session, "Details", row("ticker"))
    wait_until(lambda: "tick" in (text_of(session, ".docker-log-lines") or ""), 60, "the container's log")
    shoot("docker-logs")

    # Stop after the question, then start again.
    click_button(session, "Stop", "//div[contains(@class,'docker-detail-head')]")
    click_button(session, "Stop", modal("Stop ticker?"))
    wait_until(lambda: docker("{{.State}}", "ticker") == "exited", 60, "the container stopped")
    session.wait_shown("//div[contains(@class,'docker-detail-head')]//button[normalize-space()='Start']", 30)
    click_button(session, "Start", "//div[contains(@class,'docker-detail-head')]")
    wait_until(lambda: docker("{{.State}}", "ticker") == "running", 60, "the container started")
    session.click("//div[contains(@class,'docker-detail')]//button[@role='tab' and normalize-space()='Overview']")
    wait_until(lambda: "Restart policy" in (text_of(session, ".docker-overview") or ""), 30, "the overview")
    check("the overview shows the image", box in (text_of(session, ".docker-overview") or ""))
    click_button(session, "Containers", "//div[contains(@class,'docker-detail-head')]")

    # Rename.
    session.wait_shown(row("ticker"), 30)
    row_menu("ticker", "Rename…")
    dialog = modal("Rename ticker")
    session.type(f"{dialog}//input[@aria-label='New name']", "clock")
    click_button(session, "Rename", f"{dialog}//div[contains(@class,'modal-foot')]")
    session.wait_shown(row("clock"), 30)
    check("the host knows the new name", docker("{{.Names}}", "clock") == "clock")

    # A shell in a terminal tab of the server.
    row_menu("clock", "Open shell")
    wait_until(lambda: session.script("return [...document.querySelectorAll('.terminal-tab-title')].some(t => t.textContent === 'clock (container)')"),
               30, "the container's terminal tab")
    shoot("docker-shell")
    session.click("//*[contains(@class,'nav-item') and normalize-space()='Docker']")

    # Remove: force is checked for a running container.
    session.wait_shown(row("clock"), 30)
    row_menu("clock", "Remove…")
    dialog = modal("Remove clock?")
    session.wait_shown(dialog)
    click_button(session, "Remove", f"{dialog}//div[contains(@class,'modal-foot')]")
    session.wait_gone(row("clock"), 60)
    check("the container is gone from the host", docker("{{.Names}}", "clock") == "")
finally:
    session.close()
