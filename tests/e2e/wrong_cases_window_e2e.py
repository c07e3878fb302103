"""What a new user meets when things go wrong, in the real window (run by
wrong_cases_window_e2e_itest.sh):

1. the lock is on at start: a wrong password says so and names the account, a check that could
   not be made says that instead, a cancelled prompt says nothing, a verified one opens the lock;
2. a login that signs in by password but is not in the sudoers file is "no sudo" on the
   Overview, and every page that needs root shows its no-sudo state, never sudo's refusal;
3. a server whose host key changes while it is connected: once the connection drops, the tab
   shows the changed identity with the key trusted until now and, on asking, the new one; the
   library card no longer says "Connecting"; the activity log keeps the refused key;
4. a server behind a jump host whose own key changed: the tab names the jump host, shows the
   jump host's new key, and trusting it writes the jump host's entry and connects the server.

When a step fails, a picture of the page at that step is kept under the build's Testing folder.
"""

import base64
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402

binary, output, trace = sys.argv[1:4]
env = os.environ
verdicts = env["QUARN_E2E_VERDICTS_FILE"]

# The page of the server tab in front: the others stay in the page, hidden.
SHOWN = "[not(ancestor-or-self::*[@hidden])]"
LOCK = "//div[contains(@class,'lock-content')]"


def modal(title):
    return f"//*[contains(@class,'modal') and @aria-label='{title}']"


def text_of(session, xpath):
    return session.script(
        "const n = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " return n ? n.innerText : null", xpath)


def lock_error(session):
    return text_of(session, f"{LOCK}//*[contains(@class,'error-box')]")


def unlock_with(session, verdict):
    """Clicks Unlock with `verdict` waiting for the prompt it starts."""
    with open(verdicts, "w") as f:
        f.write(verdict)
    session.click(f"{LOCK}//button[text()='Unlock']")
    wait_until(lambda: not os.path.exists(verdicts), 15, f"the prompt to take '{verdict}'")


def wrong_unlock_passwords(session):
    account = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
    session.wait_shown(".lock-veil", 30)
    # The screen's own first prompt met a wrong password.
    wrong = f"Wrong password for the account {account}. Quarn stays locked."
    wait_until(lambda: lock_error(session) == wrong, 20, "the wrong password's sentence")
    unlock_with(session, "failed")
    failed = (f"The password of the account {account} could not be checked: the system's sign-in"
              " check failed.")
    wait_until(lambda: lock_error(session) == failed, 20, "the failed check's sentence")
    # A cancel clears the box and says nothing.
    unlock_with(session, "cancelled")
    session.wait_shown(f"{LOCK}//button[text()='Unlock'][not(@disabled)]")
    assert lock_error(session) is None, lock_error(session)
    assert session.shown(".lock-veil")
    unlock_with(session, "verified")
    session.wait_gone(".lock-veil")


def add_server(session, name, port, user, password=None, key=None, jump=None, connects=True):
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(modal(form))
    field = lambda label: f"{modal(form)}//label[span[text()='{label}']]//input"  # noqa: E731
    session.type(field("Name"), name)
    session.type(f"({field('Host')})[1]", env["QUARN_TEST_SSH_HOST"])
    session.type(".modal input[aria-label=Port]", str(port))
    session.type(field("User"), user)
    if password is not None:
        session.click(f"{modal(form)}//div[@aria-label='Login with']/button[text()='Password']")
        session.type(field("Password"), password)
    else:
        session.click(f"{modal(form)}//div[@aria-label='Login with']/button[text()='Key']")
        session.type(field("Private key"), key)
    if jump is not None:
        session.type(field("Jump host"), jump)
    session.click(f"{modal(form)}//button[text()='Add & Connect']")
    session.wait_gone(modal(form), 30)
    # The server's own tab opens on its Overview once connected.
    if connects:
        session.wait_shown(f"//*[contains(@class,'overview')]{SHOWN}", 60)


def open_page(session, title):
    session.click(f"//button[contains(@class,'nav-item')]{SHOWN}[normalize-space()='{title}']")


def page_text(session):
    return text_of(session, f"//div[contains(@class,'page-host')]{SHOWN}") or ""


# Each page that needs root, and what it says to a login without sudo. Its login is a password
# login, whose password is its sudo password: there is no other to save.
NO_SUDO_RIGHTS = "This login's account has no sudo rights: log in as a user who has them, or as root."
NO_SUDO_PAGES = [
    ("Web server", "no sudo"),
    ("Databases", "Administrator (sudo) access is not available for this SSH login"),
    ("Backups", f"Scheduling backups needs sudo. {NO_SUDO_RIGHTS}"),
    ("Deploy", f"Setting up deployments needs sudo. {NO_SUDO_RIGHTS}"),
    ("Users", f"Managing users needs sudo. {NO_SUDO_RIGHTS}"),
    ("Firewall", f"Managing the firewall needs sudo. {NO_SUDO_RIGHTS}"),
    ("Certificates", "0 certificates"),
    ("Quick actions", f"You are connected without administrator rights, so most actions are read-only. {NO_SUDO_RIGHTS}"),
    ("Docker", "cannot reach the daemon"),
]


def password_login_without_sudo(session):
    user = env["QUARN_TEST_PASSWORD_USER"]
    add_server(session, "no-sudo", env["QUARN_TEST_SSH_PORT"], user, password=env["QUARN_TEST_PASSWORD"])
    logged_in = "//dt[text()='Logged in as']/following-sibling::dd[1]"
    wait_until(lambda: text_of(session, f"{logged_in}{SHOWN}") == f"{user} (no sudo)", 30,
               "the Overview's login line")
    for title, says in NO_SUDO_PAGES:
        session.note(f"page {title}")
        open_page(session, title)
        wait_until(lambda: says in page_text(session), 60, f"{title}: {says!r}")
        shown = page_text(session)
        for wrong in ("sudoers file", "Reading…", "via sudo", "Start Docker", "Could not run as administrator",
                      "a password is required", "save a sudo password"):
            assert wrong not in shown, f"{title} shows {wrong!r}:\n{shown}"


def fingerprint(public_key):
    """The key's fingerprint as Quarn writes it: "SHA256:..." and the type in parentheses."""
    listed = subprocess.run(["ssh-keygen", "-lf", public_key], capture_output=True, text=True, check=True)
    words = listed.stdout.split()
    return f"{words[1]} {words[-1]}"


def host_key_changes_while_connected(session):
    folder = env["E2E_REKEY_DIR"]
    add_server(session, "rekeyed", env["E2E_REKEY_PORT"], env["QUARN_TEST_KEY_USER"], key=env["QUARN_TEST_KEY"])
    # The server is reinstalled under the connection: its sessions end, it comes back with a new
    # host key on the same port.
    with open(env["E2E_REKEY_REQUEST"], "w") as f:
        f.write("go")
    wait_until(lambda: open(env["E2E_REKEY_REQUEST"]).read().strip() in ("done", "failed"), 30, "the new host key")
    assert open(env["E2E_REKEY_REQUEST"]).read().strip() == "done", "the test's sshd did not come back"
    # The monitor's next sweep finds the session gone and meets the new key; the tab shows the
    # changed identity at once, with the key trusted until now.
    heading = f"//h2[text()=\"The server's identity has changed\"]{SHOWN}"
    session.wait_shown(heading, 60)
    pairs = lambda: session.script(  # noqa: E731
        "return Array.from(document.querySelectorAll('.fingerprint-pair'))"
        ".filter(p => !p.closest('[hidden]')).map(p => p.innerText.replace(/\\s+/g, ' ').trim())")
    old = fingerprint(f"{folder}/host_first.pub")
    new = fingerprint(f"{folder}/host_second.pub")
    assert pairs() == [f"Key trusted until now {old}"], pairs()
    session.click(f"//button[text()='Show the new fingerprint']{SHOWN}")
    wait_until(lambda: len(pairs()) == 2, 30, "the new fingerprint")
    assert pairs() == [f"Key trusted until now {old}", f"Key presented now {new}"], pairs()

    # The library no longer says the server is connecting; the activity log keeps the refusal.
    session.click("//button[contains(@class,'topbar-nav')][text()='Servers']")
    card = "//*[contains(@class,'server-card')][.//b[text()='rekeyed']]"
    session.wait_shown(card)
    assert "Connecting" not in (text_of(session, card) or ""), text_of(session, card)
    session.click("//button[contains(@class,'topbar-nav')][text()='Activity']")
    row = "//tr[td[2][normalize-space()='rekeyed']][td[3][normalize-space()='{}']][td[4][contains(normalize-space(), '{}')]]"
    session.wait_shown(row.format("Host key refused", "identity (host key) has changed since you last connected."), 15)
    # The server's own name stands beside its notice of being added.
    session.wait_shown(row.format("Done", "Server added"))

    # Trusting the new key connects again. The Overview stayed mounted under the gate, so it is
    # the gate's going that tells the connection is back (and the trust written, which the next
    # step's edit of the file must not race).
    session.click("//*[@role='tab'][.//text()='rekeyed']")
    session.click(f"//button[text()='Trust this key and connect']{SHOWN}")
    session.wait_gone(f"//div[contains(@class,'gate-over')]{SHOWN}", 60)
    session.wait_shown(f"//*[contains(@class,'overview')]{SHOWN}")
    with open(f"{folder}/host_second.pub") as f:
        second = f.read().split()[1]
    field = f"[{env['QUARN_TEST_SSH_HOST']}]:{env['E2E_REKEY_PORT']}"
    lines = open(os.path.join(env["QUARN_DATA_DIR"], "known_hosts")).read().splitlines()
    assert [line.split(" ")[2] for line in lines if line.split(" ")[0] == field] == [second], lines


def jump_host_key_changed(session):
    host, jump_port = env["QUARN_TEST_SSH_HOST"], env["QUARN_TEST_JUMP_PORT"]
    jump_field = f"[{host}]:{jump_port}"
    known_hosts = os.path.join(env["QUARN_DATA_DIR"], "known_hosts")
    # The jump host was reinstalled: its entry holds another key (in place of any line the program
    # learnt for it in an earlier step, which would still match).
    other = base64.b64encode(b"\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" + b"\x07" * 32).decode()
    # Written whole and put in place by a rename, as an editor saves: the program, which reads the
    # file for every connection, never meets it cut or empty.
    kept = [line for line in open(known_hosts).read().splitlines() if line.split(" ")[0] != jump_field]
    with open(known_hosts + ".new", "w") as f:
        f.write("".join(line + "\n" for line in kept) + f"{jump_field} ssh-ed25519 {other}\n")
    os.chmod(known_hosts + ".new", 0o600)
    os.replace(known_hosts + ".new", known_hosts)
    user = env["QUARN_TEST_KEY_USER"]
    add_server(session, "behind", env["QUARN_TEST_SSH_PORT"], user, key=env["QUARN_TEST_KEY"],
               jump=f"{user}@{host}:{jump_port}", connects=False)
    session.wait_shown(f"//h2[text()=\"The jump host's identity has changed\"]{SHOWN}", 60)
    said = text_of(session, f"//p[contains(@class,'gate-text')]{SHOWN}")
    assert said.startswith(f"{host}, the jump host this server is reached through, presented"), said
    session.click(f"//button[text()='Show the new fingerprint']{SHOWN}")
    shown = f"//div[contains(@class,'fingerprint')]{SHOWN}"
    session.wait_shown(shown, 30)
    new = fingerprint(env["QUARN_TEST_SSH_HOST_KEY"])
    assert text_of(session, shown).strip() == new, (text_of(session, shown), new)
    session.click(f"//button[text()='Trust this key and connect']{SHOWN}")
    session.wait_shown(f"//*[contains(@class,'overview')]{SHOWN}", 60)
    with open(env["QUARN_TEST_SSH_HOST_KEY"]) as f:
        real = f.read().split()[1]
    lines = open(known_hosts).read().splitlines()
    assert f"{jump_field} ssh-ed25519 {real}" in lines and not any(other in line for line in lines), lines


def step(name, run, *args):
    """Runs one step; when it fails, a picture of the page as it was is kept for the report."""
    session.note(f"step {name}")
    try:
        return run(*args)
    except BaseException:
        shot = os.path.join(env["QUARN_BINARY_DIR"], "Testing", f"wrong_cases-{name}.png")
        try:
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            session.screenshot(shot)
            print(f"the page at the failing step {name}: {shot}", file=sys.stderr)
        except Exception as error:  # the window may be gone by then
            print(f"no picture of the failing step {name}: {error}", file=sys.stderr)
        # What the program trusted at that moment: host field and key type of each entry.
        try:
            with open(os.path.join(env["QUARN_DATA_DIR"], "known_hosts")) as f:
                print("known_hosts then:\n" + "".join(" ".join(line.split(" ")[:2]) + f" ...{line.rstrip()[-8:]}\n"
                                                        for line in f), file=sys.stderr)
        except OSError as error:
            print(f"no known_hosts then: {error}", file=sys.stderr)
        raise


session = Session(binary, output=output, trace=trace)
try:
    session.wait_for_page()
    step("unlock", wrong_unlock_passwords, session)
    step("no_sudo", password_login_without_sudo, session)
    step("host_key", host_key_changes_while_connected, session)
    step("jump_host_key", jump_host_key_changed, session)
finally:
    session.close()
print("wrong cases in the window: ok")
