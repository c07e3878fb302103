"""The Web server page in the real window against the isolated test host, checked against the
host itself: the page detects (quick, then deep with the configuration tests), stops nginx after
asking and starts it again, hands port 80 from nginx to Apache and back through the take-over
question, creates a site in the "Add a site" dialog, lists, filters, disables and enables it, gets
it a certificate in the HTTPS dialog from an ACME test server on the host (pebble, see
tests/support/acme_test_server.sh) and deletes it, saves a broken nginx.conf and restores it,
saves it broken again and then as first read, follows a log while a request is made on the host;
the Certificates page lists the certificate, renews it, and advises on a renewal that fails once its
name no longer resolves; with the quarn-nosudo login every changing control is disabled.

Usage: webservers_window_e2e.py BINARY (QUARN_TEST_ENV_DIR names the test host's fixture folder)."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import Session, wait_until  # noqa: E402
from testhost_window import add_testhost_server, click_button, modal, on_host, open_server_page, testhost_env, text_of  # noqa: E402

binary = sys.argv[1]
env = testhost_env(os.environ["QUARN_TEST_ENV_DIR"])
work = os.environ["E2E_WORK"]
data = os.environ["QUARN_DATA_DIR"]
domain = "shop.example.test"
on_host(env, f"rm -f /etc/nginx/sites-enabled/{domain}.conf /etc/nginx/sites-available/{domain}.conf; rm -rf /var/www/{domain}")
acme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "acme_test_server.sh")).read()
on_host(env, f"acme_names='{domain} www.{domain}'\n" + acme)


shots = os.environ.get("SHOT_DIR")


def shoot(name):
    """A picture for `make screenshot`, which runs this test with SHOT_DIR set."""
    if shots:
        time.sleep(0.5)  # transitions and fonts settle
        session.screenshot(f"{shots}/{name}.png")
        print(f"{shots}/{name}.png")


def page_text():
    return text_of(session, ".web-page") or ""


def check(what, condition, detail=""):
    if not condition:
        raise AssertionError(f"{what}: {detail}")
    print(f"ok: {what}")


def active(unit):
    return on_host(env, f"systemctl is-active {unit}", check=False).strip()


def card(engine):
    return f"//div[contains(@class,'web-engine') and @data-engine='{engine}']"


def tab(label):
    session.click(f"//div[@aria-label='Web server sections']/button[normalize-space()='{label}']")


def wait_toast(text, timeout=60):
    wait_until(lambda: text in (session.script("return [...document.querySelectorAll('.toast')].map(t => t.textContent).join('|')") or ""),
               timeout, f"the notice {text!r}")


def running_shown(engine):
    """Waits until the page's detection shows the engine running (the toast comes before it)."""
    session.wait_shown(f"{card(engine)}//span[contains(@class,'web-badge') and normalize-space()='running']", 120)


def site_row(name):
    return f"//table[contains(@class,'web-sites-table')]//tr[@data-site='{name}']"


def menu_entry(name, entry):
    session.click(f"{site_row(name)}//button[@aria-label='More for {name}']")
    session.click(f"//button[@role='menuitem' and normalize-space()=\"{entry}\"]")


add_testhost_server(data, env, "root")
session = Session(binary, output=os.path.join(work, "window.log"), trace=os.path.join(work, "trace.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Web server")
    # The quick detection shows the engines; only the deep one runs the configuration tests.
    session.wait_shown(card("nginx"), 60)
    session.wait_shown(f"{card('nginx')}//button[normalize-space()='config ok']", 180)
    check("the deep detection ran after the quick one", "running" in page_text() and "Apache" in page_text())
    shoot("web-servers")

    # Stopping asks first.
    click_button(session, "Stop", card("nginx"))
    session.wait_shown(modal("Stop Nginx?"))
    check("nothing is stopped before the answer", active("nginx") == "active")
    click_button(session, "Stop", modal("Stop Nginx?"))
    wait_toast("Nginx stopped")
    check("nginx is stopped on the host", active("nginx") != "active")
    click_button(session, "Start", card("nginx"), timeout=60)
    wait_toast("Nginx started")
    check("nginx runs again", active("nginx") == "active")
    running_shown("nginx")

    # Port 80 is nginx's: starting Apache offers the take-over, and the way back.
    click_button(session, "Start", card("apache"), timeout=60)
    session.wait_shown(modal("Port 80 is in use"))
    shoot("web-servers-take-over")
    click_button(session, "Stop Nginx, start Apache", modal("Port 80 is in use"))
    wait_toast("Nginx stopped, Apache started")
    check("Apache holds port 80 now", active("apache2") == "active" and active("nginx") != "active")
    running_shown("apache")
    click_button(session, "Start", card("nginx"), timeout=60)
    click_button(session, "Stop Apache, start Nginx", modal("Port 80 is in use"))
    wait_toast("Apache stopped, Nginx started")
    check("nginx holds port 80 again", active("nginx") == "active" and active("apache2") != "active")
    running_shown("nginx")

    # A site made in the dialog, then listed, filtered, disabled, enabled and deleted.
    tab("Sites")
    session.wait_gone("//*[normalize-space()='Reading site configurations…']", 60)
    click_button(session, "Add site", "//div[contains(@class,'web-sites')]")
    add = modal("Add a site")
    session.wait_shown(add)
    session.type(f"{add}//label[span[normalize-space()='Domains']]//input", domain)
    shoot("web-servers-add-site")
    click_button(session, "Create site", f"{add}//div[contains(@class,'modal-foot')]")
    session.wait_gone(add, 90)
    wait_toast(f"{domain} is live on Nginx.")
    session.wait_shown(site_row(f"{domain}.conf") + " | " + site_row(domain), 60)
    shoot("web-servers-sites")
    name = session.script("return document.querySelector('tr[data-site^=\"shop.example.test\"]').getAttribute('data-site')")
    served = on_host(env, f"curl -s -H 'Host: {domain}' http://127.0.0.1/")
    check("the new site serves its placeholder page", f"{domain} is ready" in served, served[:200])
    session.type("//input[@placeholder='Filter sites']", "SHOP.EXAMPLE")
    wait_until(lambda: session.script("return document.querySelectorAll('.web-sites-table tbody tr').length") == 1, 15, "one row")
    check("the filter keeps only the new site", session.shown(site_row(name)))
    menu_entry(name, "Disable site")
    click_button(session, "Disable", modal(f"Disable {name}?"))
    wait_toast(f"{name} disabled")
    check("its link is gone", on_host(env, f"ls /etc/nginx/sites-enabled/ | grep -c {domain} || true").strip() == "0")
    session.wait_shown(f"{site_row(name)}[contains(@class,'web-disabled')]", 60)
    menu_entry(name, "Enable site")
    wait_toast(f"{name} enabled")
    check("its link is back", on_host(env, f"ls /etc/nginx/sites-enabled/ | grep -c {domain} || true").strip() == "1")
    session.wait_shown(f"{site_row(name)}[not(contains(@class,'web-disabled'))]", 60)

    # A certificate from the ACME server on the host, through the site's HTTPS dialog.
    menu_entry(name, "Enable HTTPS (Let's Encrypt)…")
    https = modal(f"HTTPS for {domain}")
    session.wait_shown(https)
    session.type(f"{https}//label[span[normalize-space()='Email']]//input", "ops@example.org")
    click_button(session, "Request certificate", https)
    session.wait_shown(f"{https}//div[contains(@class,'success-box') and normalize-space()="
                       "'Certificate installed. HTTP requests are now redirected to HTTPS.']", 300)
    check("certbot's output is shown", "Successfully deployed certificate" in (text_of(session, ".modal .web-output") or ""))
    check("the lineage is on the host", on_host(env, f"test -f /etc/letsencrypt/live/{domain}/cert.pem && echo yes").strip() == "yes")
    shoot("web-servers-https")
    click_button(session, "Close", https)
    session.wait_gone(https)
    badge = f"{site_row(name)}//span[contains(@class,'web-badge') and contains(normalize-space(),'days')]"
    session.wait_shown(badge, 60)
    days = session.script("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.textContent", badge)
    check("the row shows the certificate's five years", days in {f"{d} days" for d in range(1824, 1829)}, days)

    menu_entry(name, "Delete site…")
    delete = modal(f"Delete {name}?")
    session.wait_shown(delete)
    check("the question names the file", f"/etc/nginx/sites-available/{name}" in (text_of(session, ".modal") or ""))
    click_button(session, "Delete", delete)
    wait_toast(f"{name} deleted")
    session.wait_gone(site_row(name), 60)
    left = on_host(env, f"ls /etc/nginx/sites-available/ /etc/nginx/sites-enabled/ | grep -c '^{domain}' || true").strip()
    backups = on_host(env, f"ls /var/backups/quarn/webserver | grep -c '_sites-available_{domain}' || true").strip()
    check("the file is gone, a backup kept", left == "0" and backups != "0", f"{left} files, {backups} backups")

    # A broken nginx.conf saved: the error box, then the previous content back.
    tab("Servers")
    click_button(session, "Config file", card("nginx"), timeout=60)
    editor = modal("Nginx configuration")
    session.wait_shown(f"{editor}//div[contains(@class,'cm-content')]", 30)
    wait_until(lambda: "worker_processes" in (text_of(session, ".modal .cm-content") or ""), 30, "nginx.conf in the editor")
    session.type(f"{editor}//div[contains(@class,'cm-content')]", "broken_directive on;", clear=False)
    click_button(session, "Save, test and reload", editor)
    session.wait_shown(f"{editor}//div[contains(@class,'error-box')]", 90)
    shoot("web-servers-config-failed")
    check("the failed test is shown with its backup",
          "The running service still uses the previous configuration." in (text_of(session, ".modal .error-box") or "")
          and "Backup of the previous content: /var/backups/quarn/webserver/" in (text_of(session, ".modal .error-box") or ""))
    check("the broken text is in the file and nginx still serves",
          "broken_directive" in on_host(env, "cat /etc/nginx/nginx.conf") and active("nginx") == "active")
    click_button(session, "Restore previous content", editor)
    session.wait_shown(f"{editor}//*[contains(normalize-space(),'Previous content restored; the configuration test passes again.')]", 90)
    check("the file is back and passes", "broken_directive" not in on_host(env, "cat /etc/nginx/nginx.conf")
          and on_host(env, "nginx -t 2>&1", check=False).find("successful") >= 0)
    # Broken again, then the edit taken back: the file holds the broken text, so saving the text
    # first read is a change that passes.
    typed = "broken_directive on;"
    session.type(f"{editor}//div[contains(@class,'cm-content')]", typed, clear=False)
    click_button(session, "Save, test and reload", editor)
    session.wait_shown(f"{editor}//div[contains(@class,'error-box')]", 90)
    session.type(f"{editor}//div[contains(@class,'cm-content')]", "\ue003" * len(typed), clear=False)
    wait_until(lambda: typed not in (text_of(session, ".modal .cm-content") or ""), 10, "the typing taken back")
    click_button(session, "Save and test again", editor)
    wait_toast("Saved nginx.conf.", 90)
    session.wait_gone(editor)
    check("the file holds what was first read and passes", "broken_directive" not in on_host(env, "cat /etc/nginx/nginx.conf")
          and on_host(env, "nginx -t 2>&1", check=False).find("successful") >= 0)

    # The Logs tab follows the access log while a request is made.
    click_button(session, "Logs", card("nginx"))
    session.wait_shown("//select[@aria-label='Log']", 30)
    session.script(
        "const e = document.querySelector('select[aria-label=Log]');"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, 'f:/var/log/nginx/access.log');"
        " e.dispatchEvent(new Event('change', {bubbles: true})); return null")
    session.wait_shown("//span[contains(@class,'web-live')]", 60)
    on_host(env, "curl -s -o /dev/null http://127.0.0.1/quarn-window-probe")
    wait_until(lambda: "quarn-window-probe" in (text_of(session, ".web-log-view") or ""), 60, "the new request in the log")
    shoot("web-servers-logs")

    # The Certificates page lists the new certificate, renews it, and explains a failed renewal.
    session.script("[...document.querySelectorAll('.nav-item')].find(b => b.textContent === 'Certificates').click()")
    cert_row = f"//table[contains(@class,'certs-table')]//tr[@data-cert='{domain}']"
    session.wait_shown(cert_row, 60)
    check("the Certificates page lists it with certbot's timer",
          "auto-renew by systemd timer" in (text_of(session, ".certs-page .page-head") or ""))
    check("with pebble's five years", any(f"{d} days" in (text_of(session, f"tr[data-cert='{domain}']") or "")
                                          for d in range(1824, 1829)), text_of(session, f"tr[data-cert='{domain}']"))
    shoot("certificates")
    close_tasks = "//section[@aria-label='Tasks']//button[@aria-label='Close']"
    click_button(session, "Renew", cert_row)
    session.wait_shown(f"//section[@aria-label='Tasks']//*[contains(normalize-space(),'Renew certificate {domain}')]", 30)
    # certbot runs one at a time: the next renewal waits for this one's end.
    wait_toast(f"Done: Renew certificate {domain}", 300)
    check("the renewed certificate is on the host",
          on_host(env, f"test -f /etc/letsencrypt/archive/{domain}/cert2.pem && echo yes", check=False).strip() == "yes")
    session.click(close_tasks)
    on_host(env, f"/root/quarn-acme/unresolvable {domain}")
    click_button(session, "Renew", cert_row, timeout=60)
    failed = f"//div[contains(@class,'modal') and @aria-label=\"Couldn't renew {domain}\"]"
    session.wait_shown(failed, 300)
    check("the failure box names the domain and advises on port 80",
          domain in (text_of(session, ".modal .certs-problem") or "")
          and "Let's Encrypt couldn't reach this server on port 80." in (text_of(session, ".modal .certs-advice") or ""),
          text_of(session, ".modal"))
    shoot("certificates-renew-failed")
    click_button(session, "Dismiss", failed)
    session.wait_gone(failed)
    on_host(env, f"/root/quarn-acme/resolvable {domain}")
except BaseException:
    session.screenshot(os.path.join(work, "failure.png"))
    print("the page showed:", session.script("return document.querySelector('.page')?.innerText ?? ''")[:3000], file=sys.stderr)
    raise
finally:
    session.close()

# The same page with a login that cannot become root.
add_testhost_server(data, env, env["QUARN_TESTHOST_NOSUDO_USER"])
session = Session(binary, output=os.path.join(work, "window-nosudo.log"))
try:
    session.wait_for_page()
    open_server_page(session, "Web server")
    session.wait_shown(card("nginx"), 60)
    session.wait_shown("//span[contains(@class,'web-badge') and normalize-space()='no sudo']", 30)
    disabled = session.script(
        "return [...document.querySelectorAll('.web-engine[data-engine=nginx] button')]"
        ".filter(b => ['Reload', 'Restart', 'Stop', 'Test config', 'Uninstall'].includes(b.textContent.trim()))"
        ".map(b => b.disabled)")
    check("the changing controls are disabled", disabled == [True] * 5, disabled)
    check("Config file stays usable", session.shown(f"{card('nginx')}//button[normalize-space()='Config file' and not(@disabled)]"))
    tab("Sites")
    session.wait_shown(site_row("default"), 60)
    check("no site can be added", session.shown("//div[contains(@class,'web-sites')]//button[normalize-space()='Add site' and @disabled]"))
    shoot("web-servers-nosudo")
finally:
    session.close()
