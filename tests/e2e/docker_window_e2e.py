"""The Docker page in the real window against the isolated test host, checked against the host's
own `docker`: the bare host shows the not-installed screen with the install offer; once Docker is
set up (tests/testhost/docker_host_setup.sh) a container is run from the form, whose preview shows
the command line, pulled from the local registry as a task, listed, opened on its logs, stopped
after the question and started again, renamed, given a shell in a terminal tab and removed; then
an image is removed and pulled again, a volume and a network are created and removed (a volume
of an 80-character name fitting a 1024x700 screen), the
clean-up dialog runs its default clean-up, a container is updated to a newer image pushed under
its tag (from the confirmation's text to the toast), and a new Compose project is saved and
applied from the editor, opened again and taken down.

Usage: docker_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder; with
SHOT_DIR set the screens are saved there as PNGs)."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402
from window_fit import fits, resize  # noqa: E402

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


def toast(words, timeout=120):
    def seen():
        texts = session.script("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")
        return any(words in t for t in texts)

    wait_until(seen, timeout, f"the notification {words!r}")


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

    def tab(title):
        session.click(f"//button[@role='tab' and starts-with(normalize-space(), '{title}')]")

    def gone_on_host(command):
        return on_host(env, command).strip() == ""

    # Images: the unused image is removed, then pulled again as a task.
    tab("Images")
    image_row = f"//tr[@data-image='{box}:latest']"
    session.wait_shown(image_row, 60)
    check("the tab label counts the images", session.script(
        "return document.querySelector('[role=tab][aria-selected=true] .count').textContent") == "1")
    shoot("docker-images")
    session.click(f"{image_row}//button[@aria-label='Remove {box}:latest']")
    click_button(session, "Remove", modal(f"Remove {box}:latest?"))
    session.wait_gone(image_row, 60)
    check("the image is gone from the host", gone_on_host(f"sudo docker images -q {box}"))
    click_button(session, "Pull image")
    session.type(f"{modal('Pull an image')}//input[@placeholder='postgres:17']", box)
    shoot("docker-pull")
    click_button(session, "Pull", modal("Pull an image"))
    session.wait_shown(image_row, 180)
    check("the image is back on the host", not gone_on_host(f"sudo docker images -q {box}"))

    # Volumes: created, then deleted after the question.
    tab("Volumes")
    click_button(session, "Create volume")
    session.type(f"{modal('Create a volume')}//input[@placeholder='app-data']", "e2e-data")
    click_button(session, "Create", modal("Create a volume"))
    session.wait_shown("//tr[@data-volume='e2e-data']", 60)
    check("the volume is on the host", on_host(env, "sudo docker volume ls -q").split().count("e2e-data") == 1)
    shoot("docker-volumes")
    session.click("//tr[@data-volume='e2e-data']//button[@aria-label='Delete e2e-data']")
    click_button(session, "Delete", modal("Delete volume e2e-data?"))
    session.wait_gone("//tr[@data-volume='e2e-data']", 60)
    check("the volume is gone from the host", "e2e-data" not in on_host(env, "sudo docker volume ls -q"))

    # A volume of an 80-character name on a 1024x700 screen: the tab fits, the mount point is cut
    # short in its cell and its copy button stays there to be clicked.
    long_volume = "customer-portal-uploads-" + "v" * 56
    click_button(session, "Create volume")
    session.type(f"{modal('Create a volume')}//input[@placeholder='app-data']", long_volume)
    click_button(session, "Create", modal("Create a volume"))
    long_row = f"//tr[@data-volume='{long_volume}']"
    session.wait_shown(long_row, 60)
    resize(session, 1024, 700)
    shoot("docker-volumes-long-name")
    fits(session, "//div[contains(@class,'docker-page')]", "Docker's volumes with an 80-character name")
    copy_hit = session.script("""
const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue, r = b.getBoundingClientRect();
const cell = b.closest('td').getBoundingClientRect();
return r.left >= cell.left && r.right <= cell.right + 1 && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') === b""",
                              f"{long_row}//button[@aria-label='Copy mount point']")
    check("the copy button of a long mount point is inside its cell and takes a click", copy_hit)
    resize(session, 1400, 900)
    on_host(env, f"sudo docker volume rm {long_volume} >/dev/null")

    # Networks: created with a subnet, then removed.
    tab("Networks")
    click_button(session, "Create network")
    session.type(f"{modal('Create a network')}//input[@placeholder='app-net']", "e2e-net")
    session.type(f"{modal('Create a network')}//input[@placeholder='Optional, e.g. 172.28.0.0/16']", "172.29.0.0/16")
    click_button(session, "Create", modal("Create a network"))
    session.wait_shown("//tr[@data-network='e2e-net']", 60)
    check("the network has its subnet on the host",
          on_host(env, "sudo docker network inspect -f '{{range .IPAM.Config}}{{.Subnet}}{{end}}' e2e-net").strip() == "172.29.0.0/16")
    shoot("docker-networks")
    session.click("//tr[@data-network='e2e-net']//button[@aria-label='Remove e2e-net']")
    click_button(session, "Remove", modal("Remove network e2e-net?"))
    session.wait_gone("//tr[@data-network='e2e-net']", 60)

    # The clean-up dialog: the disk usage, then the default clean-up.
    click_button(session, "Clean up", "//div[contains(@class,'page-head')]")
    dialog = modal("Clean up unused Docker data")
    session.wait_shown(f"{dialog}//td[normalize-space()='Build Cache']", 60)
    shoot("docker-clean-up")
    click_button(session, "Clean up", f"{dialog}//div[contains(@class,'modal-foot')]")
    session.wait_shown(f"{dialog}//div[contains(@class,'info-box') and starts-with(normalize-space(), 'Reclaimed ')]", 120)
    click_button(session, "Done", f"{dialog}//div[contains(@class,'modal-foot')]")

    # "Update image…": a newer quarn/box is pushed under the tag the container was made from; the
    # confirmation tells the recreate, and the run ends with the toast.
    on_host(env, f"docker run -d --name e2e-web {box} >/dev/null 2>&1")
    with open(os.path.join(here, "..", "testhost", "docker_push_changed_box.sh")) as f:
        check("a newer image is pushed", "PUSHED" in on_host(env, f.read()))
    before = docker("{{.ID}}", "e2e-web")
    tab("Containers")
    session.wait_shown(row("e2e-web"), 60)
    row_menu("e2e-web", "Update image…")
    dialog = modal("Update e2e-web?")
    session.wait_shown(dialog, 60)
    check("the confirmation tells what the update does",
          f"Quarn pulls {box}. If it is newer, e2e-web is stopped and created again from the new image"
          in (session.script("return document.querySelector('.confirm-message')?.textContent") or ""))
    shoot("docker-update")
    click_button(session, "Update", f"{dialog}//div[contains(@class,'modal-foot')]")
    toast("e2e-web was recreated from the new image.")
    after = docker("{{.ID}}", "e2e-web")
    check("the host runs a new container under the name", after not in ("", before)
          and docker("{{.State}}", "e2e-web") == "running", f"{before} -> {after}")

    # Compose (through the v1 stand-in): a new project saved from the editor is checked, written
    # and brought up; its file opens in the editor as the login reads it; then it is taken down.
    with open(os.path.join(here, "..", "testhost", "docker_compose_setup.sh")) as f:
        check("Compose is set up on the host", "COMPOSE-READY" in on_host(env, f.read()))
    click_button(session, "Refresh", "//div[contains(@class,'docker-page')]")
    tab("Compose")
    click_button(session, "New project", timeout=60)
    editor = modal("New Compose project")
    # The editor, loaded on first use, takes the focus when it comes: the fields are typed after.
    session.wait_shown(f"{editor}//div[contains(@class,'cm-content')]", 60)
    session.type(f"{editor}//input[@placeholder='myapp']", "shop")
    session.type(f"{editor}//input[@placeholder='/opt/myapp/compose.yaml']", "/srv/shop/compose.yaml")
    # The starter text is replaced as one edit of the editor (typed keys would be indented anew
    # on each line break).
    compose_text = f"services:\n  web:\n    image: {box}\n    restart: unless-stopped\n"
    session.script("const v = document.querySelector('.compose-body .cm-content').cmTile.root.view;"
                   " v.dispatch({changes: {from: 0, to: v.state.doc.length, insert: arguments[0]}}); return null", compose_text)
    wait_until(lambda: box in (text_of(session, ".compose-body .cm-content") or ""), 15, "the new text")
    click_button(session, "Check", editor)
    session.wait_shown(f"{editor}//span[contains(@class,'compose-valid')]", 60)
    click_button(session, "Save and apply", editor)
    session.wait_gone(editor, 60)
    session.wait_shown("//tr[@data-project='shop']", 180)
    wait_until(lambda: "running(1)" in page_text(), 120, "the project running")
    check("the host runs the service", docker("{{.State}}", "shop_web_1") == "running")
    check("the file is on the host as written", on_host(env, "cat /srv/shop/compose.yaml") == compose_text)
    shoot("docker-compose")
    click_button(session, "Edit", "//tr[@data-project='shop']")
    editor = modal("Edit shop")
    wait_until(lambda: "restart: unless-stopped" in (text_of(session, ".compose-body") or ""), 60, "the Compose file in the editor")
    click_button(session, "Check", editor)
    session.wait_shown(f"{editor}//span[contains(@class,'compose-valid')]", 60)
    shoot("docker-compose-editor")
    session.click(f"{editor}//button[@aria-label='Close']")
    session.wait_gone(editor, 15)
    session.click("//tr[@data-project='shop']//button[@aria-label='Actions for shop']")
    entry = "//button[contains(@class,'menu-item') and normalize-space()='Down…']"
    session.wait_shown(entry)
    session.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.click()", entry)
    click_button(session, "Down", modal("Take shop down?"))
    wait_until(lambda: docker("{{.Names}}", "shop_web_1") == "", 120, "the project's container gone from the host")
    session.wait_gone("//tr[@data-project='shop']", 60)
finally:
    session.close()
