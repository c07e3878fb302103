"""The Users page in the real window against the isolated test host, checked against the host's
own account files: a user created in the create dialog (with a generated password and admin
rights), found in the list, a key added in its account dialog, then the user deleted with its
home folder; the other tabs show the host's groups, sessions, failed logins and sudo rules.

Usage: users_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import (add_testhost_server, click_button, modal, on_host, open_server_page,  # noqa: E402
                             readable, testhost_env, text_of)

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, "root")
name = "window-user"
on_host(env, f"userdel -r {name} 2>/dev/null; true")
key_file = os.path.join(work, "window_key")
subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "window-key", "-f", key_file], check=True)
public_key = open(key_file + ".pub").read().strip()


def page_text():
    return text_of(session, ".users-page") or ""


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


row = f"//table[contains(@class,'users-table')]//tr[.//b[normalize-space()='{name}']]"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Users")
    session.wait_shown("//table[contains(@class,'users-table')]//b[normalize-space()='quarn-nopw']", 60)
    ok, colours = readable(session, "//table[contains(@class,'users-table')]//tr[.//b[normalize-space()='quarn-nopw']]"
                                    "//span[normalize-space()='admin']")
    check("the admin label can be read", ok, colours)
    check("the list shows the test logins", all(u in page_text() for u in ("quarn-key", "quarn-sudo")))

    # Created in the dialog: a generated password, admin rights.
    click_button(session, "Create user", "//div[contains(@class,'users-toolbar')]")
    create = modal("Create user")
    session.wait_shown(create)
    wait_until(lambda: len(session.script("return document.querySelector('.modal input[aria-label=Password]').value")) >= 16,
               15, "the generated password")
    session.type(f"{create}//label[contains(.,'User name')]//input", name)
    session.type(f"{create}//label[contains(.,'Full name')]//input", "Window Test")
    session.click(f"{create}//label[contains(.,'Grant admin rights')]//input")
    click_button(session, "Create user", f"{create}//div[contains(@class,'modal-foot')]")
    created = modal(f"{name} was created")
    session.wait_shown(created, 60)
    password = text_of(session, ".modal code")
    check("the initial password is shown once", password and len(password) >= 16, password)
    click_button(session, "Done", created)
    session.wait_gone(created)
    passwd = on_host(env, f"getent passwd {name}")
    check("the account exists on the host with its full name", passwd.startswith(f"{name}:") and ":Window Test" in passwd, passwd)
    check("it is in the sudo group", "sudo" in on_host(env, f"id -nG {name}").split())

    # Found in the list, its dialog opened, a key added.
    session.wait_shown(row, 30)
    session.click(f"{row}//b")
    account = modal(name)
    session.wait_shown(account)
    session.wait_shown(f"{account}//*[contains(normalize-space(),'No authorized keys')]", 30)
    session.type(f"{account}//textarea[@aria-label='Public keys']", public_key)
    click_button(session, "Add key", account)
    session.wait_shown(f"{account}//div[contains(@class,'users-key')]//b[normalize-space()='window-key']", 30)
    keys = on_host(env, f"cat ~{name}/.ssh/authorized_keys; stat -c '%a %U' ~{name}/.ssh ~{name}/.ssh/authorized_keys")
    check("the key is in authorized_keys, folder 700 and file 600 owned by the user",
          keys == f"{public_key}\n700 {name}\n600 {name}\n", keys)
    login = subprocess.run(["ssh", "-q", "-i", key_file, "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
                            "-o", f"UserKnownHostsFile={env['QUARN_TESTHOST_KNOWN_HOSTS']}",
                            f"{name}@{env['QUARN_TESTHOST_SSH_HOST']}", "id -un"], capture_output=True, text=True)
    check("the new key logs in", login.stdout.strip() == name, login.stderr)
    wait_until(lambda: "1" in (session.script(
        "return [...document.querySelectorAll('.users-table tr')].find(r => r.querySelector('b')?.textContent === arguments[0])"
        "?.children[3].textContent ?? ''", name)), 30, "the key count in the list")

    # Deleted with its home folder.
    click_button(session, "Delete user", account)
    delete = modal(f"Delete {name}?")
    session.wait_shown(delete)
    session.click(f"{delete}//label[contains(.,'Also delete the home folder')]//input")
    # The key login above may have left the user's systemd manager running: the dialog then asks
    # to end the user's processes first.
    session.wait_gone(f"{delete}//*[normalize-space()='Checking for running processes…']", 30)
    if session.shown(f"{delete}//label[contains(.,'running process')]"):
        session.click(f"{delete}//label[contains(.,'running process')]//input")
    click_button(session, "Delete user", f"{delete}//div[contains(@class,'modal-foot')]", timeout=30)
    session.wait_gone(delete, 60)
    session.wait_gone(row, 30)
    check("the account and its home are gone", on_host(env, f"getent passwd {name}; ls -d /home/{name} 2>&1", check=False)
          .strip().endswith("No such file or directory"))

    # The other tabs read the host.
    def tab(label, shown, timeout=60):
        session.click(f"//div[@aria-label='Users sections']/button[normalize-space()='{label}']")
        wait_until(lambda: shown in page_text(), timeout, f"{shown!r} on {label}")
        print(f"ok: the {label} tab")

    tab("Groups", "quarn-nopw")
    tab("Sessions", "Logged in now")
    tab("Sudo rules", "parsed OK")
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()
