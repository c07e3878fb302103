"""The real window on a server of the isolated test host, for the window tests and the screenshots.

The server record and the host's key are written into the program's data folder before it starts
(the host key is the one the test host's fixture made for this run), so the window opens on a
library that holds the test host and connects without a question. The host's own state is read
and changed over plain ssh, as an administrator would look at it.
"""

import json
import os
import subprocess

from quarn_webdriver import wait_until


def testhost_env(envdir):
    """The QUARN_TESTHOST_* values of a test host's fixture folder."""
    with open(os.path.join(envdir, "testhost.env")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def add_testhost_server(data_dir, env, user, server_id="testhost", name="test-host"):
    """Puts the test host, logged in as `user` with the fixture's key, into an empty library."""
    with open(os.path.join(data_dir, "servers.json"), "w") as f:
        json.dump([{"id": server_id, "name": name, "host": env["QUARN_TESTHOST_SSH_HOST"],
                    "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": user,
                    "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}], f)
    with open(env["QUARN_TESTHOST_KNOWN_HOSTS"]) as known, open(os.path.join(data_dir, "known_hosts"), "w") as out:
        out.write(known.read())


def on_host(env, script, user="root", check=True, timeout=120):
    """Runs a shell script on the test host as `user` and gives its output."""
    ssh = ["ssh", "-q", "-i", env["QUARN_TESTHOST_KEY"], "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
           "-o", f"UserKnownHostsFile={env['QUARN_TESTHOST_KNOWN_HOSTS']}", "-o", "ConnectTimeout=10",
           "-p", env["QUARN_TESTHOST_SSH_PORT"], f"{user}@{env['QUARN_TESTHOST_SSH_HOST']}", "sh", "-s"]
    try:
        done = subprocess.run(ssh, input=script, text=True, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as hung:
        # Say whether the host still takes a new login, so that a stuck guest and a stuck command
        # tell themselves apart in the log.
        try:
            probe = subprocess.run(ssh[:-2] + ["true"], capture_output=True, text=True, timeout=30)
            answer = f"a new login then ended with {probe.returncode} {probe.stderr.strip()!r}"
        except subprocess.TimeoutExpired:
            answer = "a new login did not end within 30 s either"
        raise AssertionError(f"on the test host: {script!r} did not end within {timeout} s "
                             f"(output so far {hung.stdout!r}, errors {hung.stderr!r}); {answer}") from None
    if check and done.returncode != 0:
        raise AssertionError(f"on the test host: {script!r} failed ({done.returncode}): {done.stderr}")
    return done.stdout


def mariadb_stall_report(what):
    """Shell text that says `what` failed, with MariaDB's unit state, its sessions and its journal's
    end, and fails the script: a stalled step then shows what the server was doing."""
    return (f"rc=$?; echo \"{what} (status $rc); MariaDB's unit is $(systemctl is-active mariadb)\" >&2; "
            "timeout 20 mariadb --connect-timeout=5 -e 'SHOW FULL PROCESSLIST' >&2 || true; "
            "journalctl -u mariadb -n 20 --no-pager -o cat >&2 || true; exit 1")


def wait_for_mariadb(seconds):
    """Shell text that waits, at most `seconds`, until MariaDB on the test host takes a connection:
    after a reset on a loaded machine its unit may be active while its first answer is slow."""
    return (f"timeout {seconds} sh -c 'until mariadb-admin --connect-timeout=5 ping >/dev/null 2>&1; "
            "do sleep 0.5; done' || { " + mariadb_stall_report(f"MariaDB did not answer within {seconds} s") + "; }")


def open_server_page(session, title, timeout=60):
    """Opens the only server of the library and its page named `title` in the sidebar."""
    card = "(document.querySelector('.server-card') ?? document.querySelector('tbody tr'))"
    wait_until(lambda: session.script(f"return {card} !== null"), 15, "the server card")
    session.script(f"{card}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}}))")
    nav = f"[...document.querySelectorAll('.nav-item')].find(b => b.textContent === {title!r})"
    wait_until(lambda: session.script(f"return !!{nav}"), timeout, f"the {title} page in the sidebar")
    session.script(f"{nav}.click()")


# The sidebar's dot once the server's connection is up (with or without a warning).
CONNECTED = "return document.querySelector('.sidebar-head .dot-ok, .sidebar-head .dot-warn') !== null"


def open_connected_page(session, title, timeout=60):
    """Opens the only server's page named `title` and waits until its connection is up."""
    open_server_page(session, title)
    wait_until(lambda: session.script(CONNECTED), timeout, "the server connected")


def text_of(session, selector):
    """The text of the first element matching a CSS selector, or None when there is none."""
    return session.script("return document.querySelector(arguments[0])?.textContent ?? null", selector)


def click_button(session, text, within="", timeout=15):
    """Clicks the first visible button whose trimmed text is `text`, below an XPath `within`."""
    session.click(f"{within}//button[normalize-space()='{text}' and not(@disabled)]", timeout)


def modal(title):
    """The XPath of the open dialog titled `title`."""
    return f"//div[contains(@class,'modal') and @aria-label='{title}']"


def contrast(fg, bg):
    """The contrast ratio of two computed colours ("rgb(...)" or "rgba(...)"), as WCAG counts it."""
    def luminance(colour):
        channels = [float(c) / 255 for c in colour[colour.index("(") + 1:-1].split(",")[:3]]
        r, g, b = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    light, dark = sorted([luminance(fg), luminance(bg)], reverse=True)
    return (light + 0.05) / (dark + 0.05)


def readable(session, xpath, min_contrast=None):
    """Whether the element's text colour differs from the colour it stands on (its own background,
    or the nearest ancestor's that is not transparent; the canvas is white): a label drawn in
    the colour of what is behind it cannot be read. With `min_contrast`, the two must also differ
    by at least that contrast ratio. Gives the two colours as well."""
    fg, bg = session.script(
        "const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
        " const fg = getComputedStyle(e).color; let bg = 'rgb(255, 255, 255)';"
        " for (let n = e; n && n.nodeType === 1; n = n.parentElement) {"
        "   const b = getComputedStyle(n).backgroundColor;"
        "   if (b !== 'transparent' && !/^rgba\\(.*,\\s*0\\)$/.test(b)) { bg = b; break; } }"
        " return [fg, bg];", xpath)
    if min_contrast is None:
        return fg != bg, f"text {fg} on {bg}"
    ratio = contrast(fg, bg)
    return ratio >= min_contrast, f"text {fg} on {bg} (contrast {ratio:.2f})"
