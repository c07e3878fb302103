"""The Files page in the real window, as a user goes through it (run by files_window_e2e_itest.sh):

1. two servers with key login added through the form (the key picked with the file chooser for
   the first), both reach "Connected";
2. a file uploaded through the file chooser arrives whole; downloaded back, it is the same;
3. a download that meets an existing local file asks first: "Skip existing" keeps the local
   file, "Replace" overwrites it;
4. a folder only root can open is refused, then listed with sudo, and its file read in the editor;
5. a folder copied to the other server arrives there and shows on that server's Files page.
"""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402

binary = sys.argv[1]
env = os.environ
work, tag = env["E2E_WORK"], env["E2E_TAG"]
source_folder = f"{env['E2E_SOURCE_HOME']}/{tag}"
target_folder = f"{env['E2E_TARGET_HOME']}/{tag}"
chooser = env["QUARN_E2E_CHOOSER"]

# The page of the server tab in front: the others stay in the page, hidden.
SHOWN = "[not(ancestor-or-self::*[@hidden])]"
PAGE = f"//*[contains(@class,'files-page')]{SHOWN}"


def modal(title):
    return f"//*[contains(@class,'modal') and @aria-label='{title}']"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def answer_chooser(*paths):
    with open(chooser, "w") as f:
        f.write("".join(p + "\n" for p in paths))


def chooser_taken(kind):
    """Waits until the window took the chooser's answer, and returns how the chooser was asked."""
    wait_until(lambda: not os.path.exists(chooser), 15, f"the {kind} chooser")
    with open(chooser + ".asked") as f:
        return f.read().splitlines()[-1]


def add_server(session, name, port, user, pick_key):
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(modal(form))
    field = lambda label: f"{modal(form)}//label[span[text()='{label}']]//input"  # noqa: E731
    session.type(field("Name"), name)
    session.type(f"({field('Host')})[1]", env["QUARN_TEST_SSH_HOST"])
    session.type(".modal input[aria-label=Port]", port)
    session.type(field("User"), user)
    session.click(f"{modal(form)}//div[@aria-label='Login with']/button[text()='Key']")
    if pick_key:
        answer_chooser(env["QUARN_TEST_KEY"])
        session.click(f"{modal(form)}//button[text()='Choose…']")
        asked = chooser_taken("key")
        assert asked.startswith("open directory=0 multiple=0"), asked
        wait_until(lambda: session.script(
            "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.value",
            field("Private key")) == env["QUARN_TEST_KEY"], 10, "the chosen key in the form")
    else:
        session.type(field("Private key"), env["QUARN_TEST_KEY"])
    session.click(f"{modal(form)}//button[text()='Add & Connect']")
    session.wait_gone(modal(form), 30)
    session.click("//button[contains(@class,'topbar-nav')][text()='Servers']")
    connected = f"//*[contains(@class,'server-card')][.//b[text()='{name}']]//button[text()='Connected']"
    session.wait_shown(connected, 60)


def open_files(session, server):
    session.click(f"//*[contains(@class,'server-card')][.//b[text()='{server}']]//button[text()='Connected']")
    session.click(f"//button[contains(@class,'nav-item')][not(ancestor-or-self::*[@hidden])][normalize-space()='Files']")
    session.wait_shown(f"{PAGE}//tbody/tr", 60)


def go_to(session, path):
    """Puts the path in the path field at once and presses Enter. A listing still on its way
    (a refresh, a sudo change) puts its own path in the field when it lands, so it is waited for
    first."""
    session.wait_shown(f"{PAGE}//button[@aria-label='Refresh'][not(.//*[contains(@class,'spinner')])]", 60)
    field = f"{PAGE}//input[@aria-label='Path']"
    session.script(
        "const f = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[1]);"
        " f.dispatchEvent(new Event('input', {bubbles: true})); return null", field, path)
    session.type(field, "\ue007", clear=False)


def row(name):
    return f"{PAGE}//tbody/tr[.//*[contains(@class,'file-name-text')][text()='{name}']]"


def transfers_done(session, count):
    """Waits until `count` transfers have ended on the page, and answers their end texts."""
    ends = f"{PAGE}//*[contains(@class,'transfer-end')]"

    def ended():
        texts = session.script(
            "const r = document.evaluate(arguments[0], document, null, 7, null);"
            " return Array.from({length: r.snapshotLength}, (_, i) => r.snapshotItem(i).textContent)", ends)
        return texts if len(texts) >= count else None

    return wait_until(ended, 120, f"{count} finished transfers")


def upload_and_download(session):
    local = f"{work}/local/upload.bin"
    answer_chooser(local)
    session.click(f"{PAGE}//button[normalize-space()='Upload']")
    session.click(f"{PAGE}//*[@role='menuitem'][normalize-space()='Files…']")
    asked = chooser_taken("upload")
    assert asked.startswith("open directory=0 multiple=1"), asked
    assert transfers_done(session, 1) == ["Done"]
    session.wait_shown(row("upload.bin"))
    assert read(f"{source_folder}/upload.bin") == read(local), "the uploaded file differs"

    downloads = f"{work}/downloads"
    session.click(f"{row('upload.bin')}//*[contains(@class,'file-name-text')]")
    answer_chooser(downloads)
    session.click(f"{PAGE}//button[normalize-space()='Download']")
    asked = chooser_taken("download")
    assert asked.startswith("open directory=1 multiple=0"), asked
    assert transfers_done(session, 2) == ["Done", "Done"]
    assert read(f"{downloads}/upload.bin") == read(local), "the downloaded file differs"

    # The file changes on the server; the next download meets the local copy.
    with open(f"{source_folder}/upload.bin", "wb") as f:
        f.write(b"changed on the server\n")
    question = modal("“upload.bin” already exists")
    for choice, expected, finished in [("Skip existing", read(local), 2), ("Replace", b"changed on the server\n", 3)]:
        answer_chooser(downloads)
        session.click(f"{PAGE}//button[normalize-space()='Download']")
        chooser_taken("download")
        session.wait_shown(question)
        assert session.shown(f"{question}//li[text()='upload.bin']")
        session.click(f"{question}//button[text()='{choice}']")
        session.wait_gone(question)
        time.sleep(1)  # a transfer started by mistake would have begun by now
        assert len(transfers_done(session, finished)) == finished, choice
        assert read(f"{downloads}/upload.bin") == expected, choice


def sudo_read(session):
    folder = f"{work}/root-only"
    go_to(session, folder)
    session.wait_shown(f"{PAGE}//*[@role='alert']")
    session.click(f"{PAGE}//button[text()='Use sudo']")
    session.wait_shown(f"{PAGE}//button[text()='As root']")
    # Sudo refreshes the folder that is open; the refused one is asked for again.
    go_to(session, folder)
    session.wait_shown(row("secret.txt"), 90)
    assert not session.shown(f"{PAGE}//*[@role='alert']")
    session.script(
        "document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
        ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))", row("secret.txt"))
    expected = f"for root only {tag}"
    wait_until(lambda: expected in (session.script(
        "return document.querySelector('.editor-modal .cm-content')?.textContent ?? ''") or ""), 20, "the file in the editor")
    session.click(".editor-modal button[aria-label=Close]")
    session.wait_gone(".editor-modal")
    session.click(f"{PAGE}//button[text()='As root']")
    session.wait_shown(f"{PAGE}//button[text()='Use sudo']")
    # Leaving sudo lists the open folder again without it, which is refused: the refusal must be
    # in before the next path is typed, or its arrival resets the path field under the typing.
    session.wait_shown(f"{PAGE}//*[@role='alert']", 30)


def copy_to_other_server(session):
    go_to(session, source_folder)
    session.wait_shown(row("folder"), 60)
    session.click(f"{row('folder')}//button[@aria-label='Actions for folder']")
    session.click(f"{row('folder')}//*[@role='menuitem'][text()='Copy to server…']")
    dialog = modal("Copy to another server")
    session.wait_shown(dialog)
    session.script(
        "const s = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " const option = [...s.options].find(o => o.textContent.startsWith('files-b'));"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, option.value);"
        " s.dispatchEvent(new Event('change', {bubbles: true})); return null", f"{dialog}//select")
    session.type(f"{dialog}//label[span[text()='Folder']]//input", target_folder)
    session.click(f"{dialog}//button[text()='Copy']")
    session.wait_gone(dialog)
    ends = transfers_done(session, 4)
    assert ends[-1] == "Done", (ends, session.script(
        "return [...document.querySelectorAll('.transfer-row')]"
        ".map(r => r.textContent + ' | ' + r.querySelector('.transfer-label')?.title)"))
    assert read(f"{target_folder}/folder/inner.txt") == b"inner text\n"

    # The other server's own Files page shows it.
    session.click("//button[contains(@class,'topbar-nav')][text()='Servers']")
    open_files(session, "files-b")
    go_to(session, target_folder)
    session.wait_shown(row("folder"), 60)


session = Session(binary)
try:
    session.wait_for_page()
    add_server(session, "files-a", env["QUARN_TEST_SSH_PORT"], env["QUARN_TEST_NOPASSWD_USER"], pick_key=True)
    add_server(session, "files-b", env["QUARN_TEST_JUMP_PORT"], env["QUARN_TEST_KEY_USER"], pick_key=False)
    open_files(session, "files-a")
    go_to(session, source_folder)
    session.wait_shown(row("folder"), 60)
    upload_and_download(session)
    sudo_read(session)
    copy_to_other_server(session)
except BaseException:
    # What the window showed when the test failed, for whoever reads the log.
    shot = os.path.join(os.environ.get("QUARN_BINARY_DIR", "/tmp"), "files_window_e2e_failure.png")
    session.screenshot(shot)
    print(f"the window at the failure: {shot}", file=sys.stderr)
    raise
finally:
    session.close()
print("files window end to end: ok")
