"""The Firewall page in the real window against the isolated test host, as first booted (ufw
inactive without rules, fail2ban running with an sshd jail): Enable without an SSH rule opens the
lock-out dialog, whose "Allow SSH first" adds the rule; Enable, confirmed, reaches the "verified"
banner; a reload that cuts new logins reverts, with every change control disabled until the
rollback's watch has answered; a rule added through the dialog (its command in the preview) and deleted; a ban and an
unban on the fail2ban tab; the raw rules. Each step is checked on the host as well.

Usage: firewall_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
add_testhost_server(os.environ["QUARN_DATA_DIR"], env, "root")


def check(what, condition, detail=""):
    if not condition:
        session.screenshot(os.path.join(work, "failure.png"))
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def page_text():
    return text_of(session, ".firewall-page") or ""


HOLD = "A rollback is pending on the server. Changes can be made again once Quarn has seen it run."
ESTABLISHED = "-A ufw-before-input -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"
DROP = f"-A ufw-before-input -p tcp -s {env['QUARN_TESTHOST_LINK_ADDR']} --dport 22 -j DROP"


def guest(script):
    """Runs a script in the guest without the network link (new logins may be cut)."""
    subprocess.run([os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/guest-exec"),
                    os.environ["QUARN_TEST_ENV_DIR"], "sh", "-c", script], check=True)


def controls():
    """Disabled flag, tooltip and text of every button of the rules view but the copy ones."""
    return session.script(
        "return [...document.querySelectorAll('.fw-view button')]"
        ".filter(b => b.getAttribute('aria-label') !== 'Copy command')"
        ".map(b => [b.disabled, b.title, b.textContent.trim()])")


row = "//table[contains(@class,'fw-rules')]//tr[.//div[contains(normalize-space(),'TCP port {} from')]]"
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Firewall")
    session.wait_shown("//h3[normalize-space()='ufw is inactive']", 60)

    # Enable without an SSH rule: refused, and the dialog's button allows SSH.
    click_button(session, "Enable", "//div[contains(@class,'fw-actions')]")
    click_button(session, "Enable", modal("Enable the firewall?"))
    lockout = modal("Enabling the firewall now would lock you out")
    session.wait_shown(lockout, 90)
    check("the dialog names port 22", "allows SSH on TCP port 22 first" in (text_of(session, ".fw-lockout") or ""))
    click_button(session, "Allow SSH first", lockout)
    session.wait_shown(row.format("22"), 90)
    check("the SSH rule is saved on the host", "22/tcp" in on_host(env, "ufw show added"))

    # Enable, confirmed: the guarded run ends verified.
    click_button(session, "Enable", "//div[contains(@class,'fw-actions')]", timeout=30)
    click_button(session, "Enable", modal("Enable the firewall?"))
    session.wait_shown("//div[contains(@class,'fw-banner-heading') and normalize-space()='Keeping changes… verified']", 150)
    check("ufw is active on the host", "Status: active" in on_host(env, "ufw status"))

    # A reload that cuts new logins off (a DROP in before.rules, which the analysis cannot see):
    # while its rollback is pending every change control is disabled, with the reason as its
    # tooltip, and they come back once the watch has answered. before.rules is put back at once,
    # so that the server's own restore lets new logins in again.
    guest(f"cp -p /etc/ufw/before.rules /root/before.rules.orig && sed -i 's|^{ESTABLISHED}$|&\\n{DROP}|' /etc/ufw/before.rules")
    click_button(session, "Reload", "//div[contains(@class,'fw-actions')]", timeout=30)
    click_button(session, "Reload", modal("Reload the firewall?"))
    session.wait_shown("//div[contains(@class,'fw-banner-heading') and starts-with(normalize-space(),'Reverting')]", 150)
    guest("cp -p /root/before.rules.orig /etc/ufw/before.rules")
    held = controls()
    check("every change control is disabled with the reason", len(held) >= 8 and all(d and t == HOLD for d, t, _ in held), held)
    session.screenshot(os.path.join(os.environ.get("SHOT_DIR", work), "firewall-reverting.png"))
    session.wait_shown("//div[contains(@class,'fw-banner-heading') and normalize-space()='Change reverted']", 150)
    free = controls()
    check("they are back once the watch answered", all(t != HOLD for _, t, _ in free)
          and not next(d for d, _, label in free if label == "Add rule"), free)
    check("new logins work again", "Status: active" in on_host(env, "ufw status"))

    # A rule through the dialog, its command previewed, then deleted.
    click_button(session, "Add rule", "//div[contains(@class,'fw-bar')]", timeout=30)
    dialog = modal("Add firewall rule")
    session.type(f"{dialog}//input[@placeholder='443   ·   6000:6010   ·   80,443']", "8080")
    session.type(f"{dialog}//input[@placeholder='What this rule is for (optional)']", "window test")
    session.wait_shown(f"{dialog}//div[contains(@class,'fw-command') and normalize-space()=\"ufw allow in proto tcp from any to any port 8080 comment 'window test'\"]", 30)
    click_button(session, "Add rule", f"{dialog}//div[contains(@class,'modal-foot')]")
    session.wait_gone(dialog, 90)
    session.wait_shown(row.format("8080"), 60)
    check("the rule is on the host", "8080/tcp" in on_host(env, "ufw status"))
    session.click(row.format("8080") + "//button[@aria-label='Delete rule']")
    click_button(session, "Delete", modal("Delete this firewall rule?"))
    session.wait_gone(row.format("8080"), 90)
    check("the rule is gone from the host", "8080" not in on_host(env, "ufw status"))

    # fail2ban: a manual ban and its unban.
    session.click("//div[@aria-label='Firewall tabs']/button[normalize-space()='fail2ban']")
    jail = "//div[contains(@class,'fw-jail') and @data-jail='sshd']"
    session.wait_shown(jail, 60)
    session.type(f"{jail}//input[@placeholder='IP address to ban manually']", "192.0.2.10")
    click_button(session, "Ban", jail)
    click_button(session, "Ban", modal("Ban 192.0.2.10?"))
    ban = f"{jail}//div[contains(@class,'fw-ban') and @data-ip='192.0.2.10']"
    session.wait_shown(ban, 60)
    check("banned on the host", "192.0.2.10" in on_host(env, "fail2ban-client status sshd"))
    click_button(session, "Unban", ban)
    click_button(session, "Unban", modal("Unban 192.0.2.10?"))
    session.wait_gone(ban, 60)
    check("unbanned on the host", "192.0.2.10" not in on_host(env, "fail2ban-client status sshd"))

    # Raw rules.
    session.click("//div[@aria-label='Firewall tabs']/button[normalize-space()='Raw rules']")
    wait_until(lambda: "# nft list ruleset" in (text_of(session, ".fw-raw-text") or ""), 60, "the raw rules")
    check("the raw listing names iptables too", "# iptables -S" in (text_of(session, ".fw-raw-text") or ""))
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    on_host(env, "ufw --force disable >/dev/null 2>&1 || true", check=False)
    session.close()
