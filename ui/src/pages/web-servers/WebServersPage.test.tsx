import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DetectReply, SiteListing } from "../../api/webservers";
import { subscribeToasts, type Toast } from "../../ipc";
import { dispatch } from "../../ipc/bridge";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { unsavedCount } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import { applied, detection, engineStatus, site } from "./web_fixtures";
import { WebServersPage } from "./WebServersPage";
import { stubTextLayout, waitForEditor } from "../../test/support";

const server = makeServer({ id: "s1" });

let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[] = [];
let stopToasts: () => void;

stubTextLayout();

beforeEach(() => {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
});
afterEach(() => {
  view?.unmount();
  stopToasts();
  viewStore.set({ devTab: null });
});

const page = () => view.container;
const text = () => page().textContent ?? "";
const modal = (title: string) => {
  const found = [...document.querySelectorAll<HTMLElement>(".modal")].find((m) => m.getAttribute("aria-label") === title);
  if (!found) throw new Error(`no dialog "${title}"`);
  return found;
};

async function open(reply: DetectReply, answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  backend = installBackend({ web_detect: () => reply, ...answers });
  view = await render(<WebServersPage server={server} />);
  await flush();
}

async function tab(name: string) {
  await click(byText(page(), "[role=tab]", name));
  await flush();
}

describe("Web server page", () => {
  it("detects quickly, then deeply, and a refresh during the quick one starts the deep one at once", async () => {
    const pending: Pending[] = [];
    backend = installBackend({ web_detect: deferredAnswer(pending) });
    view = await render(<WebServersPage server={server} />);
    await flush();
    expect(text()).toContain("Detecting web servers…");
    expect(pending.map((p) => p.args.deep)).toEqual([false]);
    await click(page().querySelector("[aria-label=Refresh]")!);
    expect(pending.map((p) => p.args.deep)).toEqual([false, true]);
    await act(async () => pending[1].resolve({ info: detection(), canSudo: true }));
    await act(async () => pending[0].resolve({ info: detection({ engines: {} }), canSudo: true }));
    await flush();
    // The older answer lands last but does not replace the newer one, and asks for no second deep run.
    expect(text()).toContain("Nginx");
    expect(text()).not.toContain("No web server installed.");
    expect(pending).toHaveLength(2);
  });

  it("without sudo disables every changing control and keeps the reading ones", async () => {
    await open({ info: detection(), canSudo: false });
    expect(backend.sent("web_detect").map((a) => a.deep)).toEqual([false, true]);
    expect(text()).toContain("no sudo");
    const card = page().querySelector<HTMLElement>("[data-engine=nginx]")!;
    for (const label of ["Reload", "Restart", "Stop", "Test config", "Uninstall"]) expect((byText(card, "button", label) as HTMLButtonElement).disabled).toBe(true);
    for (const label of ["Sites", "Logs", "Config file"]) expect((byText(card, "button", label) as HTMLButtonElement).disabled).toBe(false);
    expect(card.querySelector<HTMLInputElement>("input[type=checkbox]")!.disabled).toBe(true);
    const install = page().querySelector<HTMLElement>(".web-install[data-engine=caddy]")!;
    expect((byText(install, "button", "Install") as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks before stopping, and toasts the action's own words", async () => {
    await open({ info: detection(), canSudo: true }, { web_service: () => ({ ok: true, summary: "x", text: "" }) });
    const card = page().querySelector<HTMLElement>("[data-engine=nginx]")!;
    await click(byText(card, "button", "Stop"));
    expect(backend.sent("web_service")).toEqual([]);
    await click(byText(modal("Stop Nginx?"), "button", "Stop"));
    await flush();
    expect(backend.sent("web_service")).toEqual([{ id: "s1", engine: "nginx", action: "stop" }]);
    expect(toasts.map((t) => t.text)).toContain("Nginx stopped");
    expect(backend.sent("web_detect").length).toBe(3);
  });

  it("starting Apache while Nginx holds port 80 offers the take-over", async () => {
    await open({ info: detection(), canSudo: true }, { web_take_over: () => ({ ok: false, summary: "The command exited with status 1.", text: "" }) });
    await click(byText(page().querySelector<HTMLElement>("[data-engine=apache]")!, "button", "Start"));
    await click(byText(modal("Port 80 is in use"), "button", "Stop Nginx, start Apache"));
    await flush();
    expect(backend.sent("web_take_over")).toEqual([{ id: "s1", from: "nginx", engine: "apache" }]);
    const failed = modal("Start Apache failed");
    expect(failed.textContent).toContain("The command exited with status 1.");
    expect(failed.textContent).toContain("(no output)");
  });

  it("installs with a question when the port is taken, and follows the task", async () => {
    await open({ info: detection(), canSudo: true }, { web_install: () => "task-1" });
    await click(byText(page().querySelector<HTMLElement>(".web-install[data-engine=caddy]")!, "button", "Install"));
    const ask = modal("Install Caddy?");
    expect(ask.textContent).toContain("Port 80 is already in use by nginx. Caddy will be installed, but it will not be started or enabled on boot, so nginx keeps serving.");
    await click(byText(ask, "button", "Install"));
    await flush();
    expect(backend.sent("web_install")).toEqual([{ id: "s1", engine: "caddy" }]);
    // The task still runs after a look at another tab: no second install can start.
    backend.answers.web_sites = () => ({ sites: [], error: null, certDates: {} });
    await tab("Sites");
    await tab("Servers");
    const card = page().querySelector<HTMLElement>(".web-install[data-engine=caddy]")!;
    expect(card.querySelector<HTMLButtonElement>("button")!.disabled).toBe(true);
    expect(card.querySelector(".spinner")).not.toBeNull();
  });
});

describe("Sites tab", () => {
  const listing: SiteListing = {
    sites: [
      site("shop", { tls: true, certKey: "k", errorLog: "/var/log/nginx/shop.error.log" }),
      site("blog", { engine: "apache", path: "/etc/apache2/sites-available/blog.conf", enabled: false, target: "HTTP://127.0.0.1:8080" }),
      site("legacy", { group: "enabled-only" }),
    ],
    error: "Caddy: could not read /etc/caddy/Caddyfile",
    certDates: { k: Math.floor(Date.now() / 1000) + 10 * 86400 + 3600 },
  };

  it("lists every engine's sites with the error above, filters, and keeps the rows when a reload fails", async () => {
    let fail = false;
    await open({ info: detection(), canSudo: true }, {
      web_sites: () => {
        if (fail) throw "Connection lost";
        return listing;
      },
    });
    await tab("Sites");
    expect(text()).toContain("Caddy: could not read /etc/caddy/Caddyfile");
    expect(page().querySelectorAll(".web-sites-table tbody tr")).toHaveLength(3);
    expect(byText(page(), ".web-badge", "10 days").className).toContain("warn");
    await typeInto(byPlaceholder(page(), "Filter sites"), "127.0.0.1:8080");
    expect([...page().querySelectorAll("tbody tr")].map((r) => r.getAttribute("data-site"))).toEqual(["blog"]);
    await typeInto(byPlaceholder(page(), "Filter sites"), "nothing");
    expect(text()).toContain("No site matches.");
    await typeInto(byPlaceholder(page(), "Filter sites"), "");
    await click(byText(page(), ".chip", "Apache"));
    expect(page().querySelectorAll("tbody tr")).toHaveLength(1);

    fail = true;
    await click(page().querySelector("[aria-label=Refresh]")!);
    await flush();
    expect(text()).toContain("Connection lost");
    expect(page().querySelectorAll("tbody tr")).toHaveLength(1);
  });

  it("disables after asking, enables at once, and deletes after its confirmation", async () => {
    await open({ info: detection(), canSudo: true }, {
      web_sites: () => listing,
      web_site_toggle: () => applied({ reload: "skipped" }),
      web_site_delete: () => applied({ succeeded: false, testOk: false, rolledBack: true, summary: "The configuration test failed; the change was rolled back.", output: "nginx: [emerg]" }),
    });
    await tab("Sites");
    const menu = async (name: string, item: string) => {
      await click(page().querySelector(`[aria-label="More for ${name}"]`)!);
      const entry = [...page().querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === item);
      return entry;
    };
    expect(await menu("legacy", "Disable site")).toBeUndefined();
    await click(page().querySelector(`[aria-label="More for legacy"]`)!);

    await click((await menu("shop", "Disable site"))!);
    await click(byText(modal("Disable shop?"), "button", "Disable"));
    await flush();
    expect(backend.sent("web_site_toggle")).toEqual([{ id: "s1", site: listing.sites[0], enable: false }]);
    expect(toasts.map((t) => t.text)).toContain("shop disabled. The service is not running, so nothing was reloaded.");

    await click((await menu("blog", "Enable site"))!);
    await flush();
    expect(backend.sent("web_site_toggle")[1]).toEqual({ id: "s1", site: listing.sites[1], enable: true });

    await click((await menu("shop", "Delete site…"))!);
    await click(byText(modal("Delete shop?"), "button", "Delete"));
    await flush();
    expect(backend.sent("web_site_delete")).toEqual([{ id: "s1", site: listing.sites[0] }]);
    expect(modal("Delete shop failed").textContent).toContain("nginx: [emerg]");
  });

  it("without sudo keeps edit, logs and copy but not the changes", async () => {
    await open({ info: detection(), canSudo: false }, { web_sites: () => listing });
    await tab("Sites");
    expect((byText(page(), "button", "Add site") as HTMLButtonElement).disabled).toBe(true);
    await click(page().querySelector(`[aria-label="More for shop"]`)!);
    const items = [...page().querySelectorAll<HTMLButtonElement>("[role=menuitem]")];
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      ["Disable site", true],
      ["Enable HTTPS (Let's Encrypt)…", true],
      ["Copy config path", false],
      ["Delete site…", true],
    ]);
    await click(page().querySelector(`tr[data-site=shop] [aria-label="Open this site's logs"]`)!);
    expect(page().querySelector<HTMLSelectElement>("select[aria-label=Log]")!.value).toBe("f:/var/log/nginx/shop.error.log");
  });
});

describe("HTTPS dialog", () => {
  it("requests the site's names with the remembered address, shows certbot's end, and interrupts it only when confirmed", async () => {
    localStorage.setItem("quarn.letsencrypt.email", "old@example.org");
    const listing: SiteListing = { sites: [site("shop", { domains: ["shop.example.test", "10.0.0.1"], certbotDomains: ["shop.example.test"] })], error: null, certDates: {} };
    await open({ info: detection(), canSudo: true }, { web_sites: () => listing, web_certbot: () => "stream-9", stream_stop: () => null });
    await tab("Sites");
    await click(page().querySelector('[aria-label="More for shop"]')!);
    await click(byText(page(), "[role=menuitem]", "Enable HTTPS (Let's Encrypt)…"));
    const dialog = modal("HTTPS for shop.example.test");
    const email = dialog.querySelector<HTMLInputElement>("input[type=email]")!;
    expect(email.value).toBe("old@example.org");
    await typeInto(email, " ops@example.org ");
    await click(byText(dialog, "button", "Request certificate"));
    await flush();
    const [args] = backend.sent("web_certbot");
    expect(args).toMatchObject({ id: "s1", engine: "nginx", domains: ["shop.example.test"], email: "ops@example.org" });
    expect(localStorage.getItem("quarn.letsencrypt.email")).toBe("ops@example.org");
    const channel = (args.onEvent as { $channel: number }).$channel;
    await act(async () => dispatch({ kind: "channel", channel, message: { event: "lines", data: ["+ certbot --nginx"] } }));
    // Closing while certbot runs asks, and stops the stream.
    await click(byText(dialog, "button", "Cancel"));
    expect(modal("Stop certbot?")).toBeTruthy();
    await click(byText(modal("Stop certbot?"), "button", "Cancel"));
    await act(async () => dispatch({ kind: "channel", channel, message: { event: "exit", data: 1 } }));
    expect(dialog.textContent).toContain("certbot failed (exit 1). The site configuration was left unchanged.");
    expect(dialog.textContent).toContain("+ certbot --nginx");
    await click(byText(dialog, "button", "Close"));
    expect(backend.sent("stream_stop")).toEqual([]);
    // Confirmed, the question interrupts the run.
    await click(page().querySelector('[aria-label="More for shop"]')!);
    await click(byText(page(), "[role=menuitem]", "Enable HTTPS (Let's Encrypt)…"));
    await click(byText(modal("HTTPS for shop.example.test"), "button", "Request certificate"));
    await flush();
    await click(byText(modal("HTTPS for shop.example.test"), "button", "Cancel"));
    await click(byText(modal("Stop certbot?"), "button", "Stop and close"));
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-9" }]);
    expect(document.querySelector('[aria-label="HTTPS for shop.example.test"]')).toBeNull();
  });

  it("stops certbot whose stream id comes only after the dialog closed, and when the page is left", async () => {
    const pending: Pending[] = [];
    const listing: SiteListing = { sites: [site("shop", { certbotDomains: ["shop.example.test"] })], error: null, certDates: {} };
    await open({ info: detection(), canSudo: true }, { web_sites: () => listing, web_certbot: deferredAnswer(pending), stream_stop: () => null });
    await tab("Sites");
    const request = async () => {
      await click(page().querySelector('[aria-label="More for shop"]')!);
      await click(byText(page(), "[role=menuitem]", "Enable HTTPS (Let's Encrypt)…"));
      await click(byText(modal("HTTPS for shop.example.test"), "button", "Request certificate"));
      await flush();
    };
    await request();
    await click(byText(modal("HTTPS for shop.example.test"), "button", "Cancel"));
    await click(byText(modal("Stop certbot?"), "button", "Stop and close"));
    expect(backend.sent("stream_stop")).toEqual([]);
    await act(async () => pending[0].resolve("stream-late"));
    await flush();
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-late" }]);

    await request();
    await act(async () => pending[1].resolve("stream-open"));
    await flush();
    view.unmount();
    await flush();
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-late" }, { id: "stream-open" }]);
  });
});

describe("Logs tab", () => {
  it("follows the chosen log, holds lines while paused, and shows a failed command's last lines", async () => {
    await open({ info: detection(), canSudo: true }, { web_sites: () => ({ sites: [], error: null, certDates: {} }), web_logs: () => "stream-1", stream_stop: () => null });
    await click(byText(page().querySelector<HTMLElement>("[data-engine=nginx]")!, "button", "Logs"));
    await flush();
    const [args] = backend.sent("web_logs");
    expect(args).toMatchObject({ id: "s1", path: "/var/log/nginx/error.log", unit: null, lines: 200, follow: true });
    const channel = (args.onEvent as { $channel: number }).$channel;
    const send = (message: unknown) => act(async () => dispatch({ kind: "channel", channel, message }));
    expect(text()).toContain("Waiting for new lines…");
    await send({ event: "lines", data: ["GET /one"] });
    expect(page().querySelector(".web-log-view")!.textContent).toBe("GET /one");
    await click(byText(page(), "button", "Pause"));
    await send({ event: "lines", data: ["GET /two"] });
    expect(page().querySelector(".web-log-view")!.textContent).toBe("GET /one");
    await click(byText(page(), "button", "Resume (1)"));
    expect(page().querySelector(".web-log-view")!.textContent).toBe("GET /one\nGET /two");
    await send({ event: "exit", data: -2 });
    expect(page().querySelector(".error-box")).toBeNull();
    await send({ event: "exit", data: 1 });
    expect(page().querySelector(".error-box")!.textContent).toBe("GET /one\nGET /two");

    await tab("Servers");
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
  });

  it("says that a log the login may not read needs sudo, not tail's bare refusal", async () => {
    backend = installBackend({ web_detect: () => ({ info: detection(), canSudo: false }), web_sites: () => ({ sites: [], error: null, certDates: {} }), web_logs: () => "stream-1", stream_stop: () => null });
    view = await render(<WebServersPage server={{ ...server, authMethod: "Password" }} />);
    await flush();
    await click(byText(page().querySelector<HTMLElement>("[data-engine=nginx]")!, "button", "Logs"));
    await flush();
    const channel = (backend.sent("web_logs")[0].onEvent as { $channel: number }).$channel;
    // Followed by name, tail keeps waiting for the file it could not open.
    await act(async () => dispatch({ kind: "channel", channel, message: { event: "lines", data: ["tail: cannot open '/var/log/nginx/error.log' for reading: Permission denied"] } }));
    expect(page().querySelector(".error-box")!.textContent).toBe(
      "Reading /var/log/nginx/error.log needs sudo. This login's account has no sudo rights: log in as a user who has them, or as root.",
    );
  });
});

describe("configuration editor", () => {
  const editor = () => EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;

  it("keeps a failing save open, restores the previous content and lets the page know about unsaved edits", async () => {
    await open({ info: detection(), canSudo: true }, {
      web_file_read: () => "events {}\n",
      web_file_save: () => applied({ testOk: false, succeeded: false, reload: "none", summary: "The configuration test failed.", output: "nginx: [emerg] unexpected end of file", backupPath: "/var/backups/quarn/webserver/nginx.conf.20260601-120000-42" }),
      web_file_restore: () => applied({ rolledBack: true }),
    });
    await click(byText(page().querySelector<HTMLElement>("[data-engine=nginx]")!, "button", "Config file"));
    await waitForEditor();
    const dialog = modal("Nginx configuration");
    expect(backend.sent("web_file_read")).toEqual([{ id: "s1", path: "/etc/nginx/nginx.conf" }]);
    const save = () => byText(dialog, "button", "Save, test and reload") as HTMLButtonElement;
    expect(save().disabled).toBe(true);
    await act(async () => editor().dispatch({ changes: { from: 0, insert: "broken " } }));
    expect(unsavedCount()).toBe(1);
    expect(dialog.textContent).toContain("Edited");
    await click(save());
    await flush();
    expect(backend.sent("web_file_save")).toEqual([{ id: "s1", path: "/etc/nginx/nginx.conf", engine: "nginx", text: "broken events {}\n" }]);
    expect(dialog.textContent).toContain("The configuration test failed. The running service still uses the previous configuration.");
    expect(dialog.textContent).toContain("Backup of the previous content: /var/backups/quarn/webserver/nginx.conf.20260601-120000-42");

    // Closing asks to restore first.
    await act(async () => dialog.querySelector<HTMLButtonElement>("[aria-label=Close]")!.click());
    expect(modal("The saved file is invalid").textContent).toContain("nginx.conf currently fails the configuration test.");
    await click(byText(modal("The saved file is invalid"), "button", "Cancel"));

    await click(byText(dialog, "button", "Restore previous content"));
    await flush();
    expect(backend.sent("web_file_restore")).toEqual([
      { id: "s1", path: "/etc/nginx/nginx.conf", backup: "/var/backups/quarn/webserver/nginx.conf.20260601-120000-42", engine: "nginx" },
    ]);
    expect(dialog.textContent).toContain("Previous content restored; the configuration test passes again.");
    await waitForEditor();
    expect(editor().state.doc.toString()).toBe("events {}\n");
    expect(unsavedCount()).toBe(0);
    expect(toasts.map((t) => t.text)).toContain("nginx.conf is back to its previous content.");
    // The editor's code loads on first use, which takes a while on a busy machine.
  }, 30_000);

  it("after a failed test compares with what the file holds, and restores the content that was read", async () => {
    const failing = (backupPath: string) => applied({ testOk: false, succeeded: false, reload: "none", summary: "Configuration test failed.", backupPath });
    const answers = [failing("/var/backups/quarn/webserver/one"), failing("/var/backups/quarn/webserver/two"), failing("/var/backups/quarn/webserver/three"), applied()];
    await open({ info: detection(), canSudo: true }, {
      web_file_read: () => "events {}\n",
      web_file_save: () => answers.shift(),
      web_file_restore: () => applied({ rolledBack: true }),
    });
    await click(byText(page().querySelector<HTMLElement>("[data-engine=nginx]")!, "button", "Config file"));
    await waitForEditor();
    const dialog = modal("Nginx configuration");
    const again = () => byText(dialog, "button", "Save and test again") as HTMLButtonElement;
    const sentTexts = () => backend.sent("web_file_save").map((a) => a.text);

    await act(async () => editor().dispatch({ changes: { from: 0, insert: "broken " } }));
    await click(byText(dialog, "button", "Save, test and reload"));
    await flush();
    // The file holds the text just tested: testing it again would only repeat the failure.
    expect(again().disabled).toBe(true);
    await act(async () => editor().dispatch({ changes: { from: 0, insert: "more " } }));
    await click(again());
    await flush();
    expect(sentTexts()).toEqual(["broken events {}\n", "more broken events {}\n"]);
    // The second backup holds the first failing text; the content read is in the first.
    expect(dialog.textContent).toContain("Backup of the previous content: /var/backups/quarn/webserver/one");
    await click(byText(dialog, "button", "Restore previous content"));
    await flush();
    expect(backend.sent("web_file_restore").map((a) => a.backup)).toEqual(["/var/backups/quarn/webserver/one"]);
    await waitForEditor();
    expect(editor().state.doc.toString()).toBe("events {}\n");

    // Taking an edit back after a failed test is a change of the file again.
    await act(async () => editor().dispatch({ changes: { from: 0, insert: "broken " } }));
    await click(byText(dialog, "button", "Save, test and reload"));
    await flush();
    await act(async () => editor().dispatch({ changes: { from: 0, to: 7 } }));
    expect(editor().state.doc.toString()).toBe("events {}\n");
    await click(again());
    await flush();
    expect(sentTexts().slice(2)).toEqual(["broken events {}\n", "events {}\n"]);
    expect(toasts.map((t) => t.text)).toContain("Saved nginx.conf. Configuration test passed and the service was reloaded.");
    expect(dialog.isConnected).toBe(false);
  }, 30_000);

  it("cannot be closed while a save runs, so a save that fails the test still asks to restore", async () => {
    const pending: Pending[] = [];
    await open({ info: detection(), canSudo: true }, { web_file_read: () => "events {}\n", web_file_save: deferredAnswer(pending) });
    await click(byText(page().querySelector<HTMLElement>("[data-engine=nginx]")!, "button", "Config file"));
    await waitForEditor();
    const dialog = modal("Nginx configuration");
    await act(async () => editor().dispatch({ changes: { from: 0, insert: "broken " } }));
    await click(byText(dialog, "button", "Save, test and reload"));
    await click(byText(dialog, "button", "Cancel"));
    await act(async () => dialog.querySelector<HTMLButtonElement>("[aria-label=Close]")!.click());
    expect(document.querySelector('.modal[aria-label="Discard changes?"]')).toBeNull();
    await act(async () =>
      pending[0].resolve(applied({ testOk: false, succeeded: false, reload: "", summary: "Configuration test failed.", backupPath: "/var/backups/quarn/webserver/x" })),
    );
    await flush();
    expect(dialog.isConnected).toBe(true);
    await act(async () => dialog.querySelector<HTMLButtonElement>("[aria-label=Close]")!.click());
    expect(modal("The saved file is invalid")).toBeTruthy();
  }, 30_000);
});

describe("Add a site", () => {
  it("sends the typed site, follows the domains for the root and reports a failed creation", async () => {
    let answer: unknown = { result: applied({ succeeded: false, testOk: false, summary: "The configuration test failed; the change was rolled back.", output: "emerg" }), note: "" };
    await open({ info: detection({ engines: { nginx: engineStatus("nginx"), caddy: engineStatus("caddy") } }), canSudo: true }, {
      web_sites: () => ({ sites: [], error: null, certDates: {} }),
      web_create_site: () => answer,
    });
    await tab("Sites");
    expect(text()).toContain("No sites are configured yet.");
    await click(byText(page(), "button", "Add site"));
    const dialog = modal("Add a site");
    await click(byText(dialog, ".segmented button", "Caddy"));
    expect(dialog.textContent).toContain("Addresses");
    await click(byText(dialog, ".segmented button", "Nginx"));
    await typeInto(dialog.querySelector<HTMLInputElement>("input")!, "shop.example.test, www.shop.example.test");
    expect(dialog.querySelectorAll<HTMLInputElement>("input")[1].value).toBe("/var/www/shop.example.test");
    await click(byText(dialog, "button", "Create site"));
    await flush();
    expect(backend.sent("web_create_site")).toEqual([
      {
        id: "s1",
        site: { engine: "nginx", domains: ["shop.example.test", "www.shop.example.test"], type: "static", root: "/var/www/shop.example.test", phpSocket: "", proxyTarget: "" },
      },
    ]);
    expect(dialog.querySelector(".error-box")!.textContent).toBe("The configuration test failed; the change was rolled back.\nemerg");

    answer = { result: applied({ summary: "Reloaded." }), note: "" };
    await click(byText(dialog, "button", "Create site"));
    await flush();
    expect(document.querySelector('[aria-label="Add a site"]')).toBeNull();
    expect(toasts.map((t) => t.text)).toContain("shop.example.test is live on Nginx. Reloaded.");
  });
});
