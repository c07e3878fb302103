import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Certificate, CertificateList, CertificateUse } from "../../api/certificates";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { endTask } from "../../test/support";
import { CertificatesPage } from "./CertificatesPage";

const server = makeServer({ id: "s1", host: "203.0.113.10" });
const soon = Math.floor(Date.now() / 1000) + 5 * 86400 + 600;
const later = Math.floor(Date.now() / 1000) + 80 * 86400;
const shop: Certificate = {
  path: "/etc/letsencrypt/archive/shop/cert1.pem",
  name: "shop",
  expires: soon,
  issuer: "Let's Encrypt",
  domains: ["shop.example.test", "www.shop.example.test"],
  source: "Let's Encrypt",
  usedBy: ["nginx"],
  letsEncrypt: true,
};
const intranet: Certificate = { ...shop, path: "/etc/ssl/certs/intranet.pem", name: "intranet", expires: later, issuer: "", source: "Apache", usedBy: ["Apache"], letsEncrypt: false };
const listOf = (certs: Certificate[]): CertificateList => ({ certs, renewal: "systemd timer", hasCertbot: true, error: null, complete: true });

let backend: FakeBackend;
let view: Rendered;
afterEach(() => {
  view?.unmount();
  viewStore.set({ devTab: null });
});

async function open(list: CertificateList, uses: CertificateUse[] = []) {
  backend = installBackend({ certs_load: () => list, certs_renew: () => "task-r", certs_delete: () => "task-d", certs_usage: () => uses });
  view = await render(<CertificatesPage server={server} />);
  await flush();
}

const dialog = (title: string) => document.querySelector<HTMLElement>(`.modal[aria-label="${title}"]`);
const finishTask = (id: string, title: string, status: "completed" | "failed", lines: string[]) =>
  act(async () => endTask({ id, title, kind: "SSL", status, lines, serverName: "web-1" }));

describe("Certificates page", () => {
  it("lists, warns about the one close to its end and explains a failed renewal", async () => {
    await open(listOf([intranet, shop]));
    const text = view.container.textContent ?? "";
    expect(text).toContain("2 certificates · auto-renew by systemd timer");
    expect(text).toContain("shop expires in 5 days. Automatic renewal should have handled this — check the certbot log.");
    expect(view.container.querySelector("tr[data-cert=intranet]")!.textContent).toContain("—");
    // Only certbot's own certificates can be renewed or deleted.
    expect(view.container.querySelector("tr[data-cert=intranet] button.danger")).toBeNull();
    await click(byText(view.container, ".certs-banner button", "Renew now"));
    await flush();
    expect(backend.sent("certs_renew")).toEqual([{ id: "s1", name: "shop" }]);
    await finishTask("task-r", "Renew certificate shop", "failed", ["Domain: shop.example.test", "Type: connection", "Detail: Timeout during connect"]);
    await flush();
    const failure = dialog("Couldn't renew shop")!;
    expect(failure.textContent).toContain("Let's Encrypt couldn't reach this server on port 80.");
    expect(backend.sent("certs_load")).toHaveLength(2);
  });

  it("says that a renewal sudo refused needs sudo, as fits the login", async () => {
    for (const [authMethod, advice] of [
      ["Password", "This login's account has no sudo rights: log in as a user who has them, or as root."],
      ["SSH Private Key", "Log in as root, or save a sudo password in the server's settings."],
    ] as const) {
      backend = installBackend({ certs_load: () => listOf([shop]), certs_renew: () => "task-all" });
      view = await render(<CertificatesPage server={{ ...server, authMethod }} />);
      await flush();
      await click(byText(view.container, "button", "Renew all"));
      await flush();
      await finishTask("task-all", "Renew all certificates", "failed", ["sudo: a password is required"]);
      await flush();
      expect(dialog("Couldn't renew all certificates")!.textContent).toContain(`Renewing certificates needs sudo. ${advice}`);
      view.unmount();
    }
  });

  it("refuses to delete a certificate an enabled site loads, and names the disabled ones otherwise", async () => {
    await open(listOf([shop]), [{ file: "/etc/nginx/sites-available/shop", active: true }]);
    await click(byText(view.container, "tr[data-cert=shop] button", "Delete"));
    await flush();
    expect(dialog("shop is still in use")!.textContent).toContain("/etc/nginx/sites-available/shop");
    expect(backend.sent("certs_delete")).toEqual([]);
    await click(byText(dialog("shop is still in use")!, "button", "Close"));

    backend.answers.certs_usage = () => [{ file: "/etc/nginx/sites-available/old", active: false }];
    await click(byText(view.container, "tr[data-cert=shop] button", "Delete"));
    await flush();
    const confirm = dialog("Delete shop?")!;
    expect(confirm.textContent).toContain("certbot removes the certificate for shop.example.test, www.shop.example.test and its renewal settings");
    expect(confirm.textContent).toContain("/etc/nginx/sites-available/old");
    await click(byText(confirm, "button", "Delete certificate"));
    await flush();
    expect(backend.sent("certs_delete")).toEqual([{ id: "s1", name: "shop" }]);
  });

  it("starts the deletion the start route asked for once the list holds it, and shows an empty server's way on", async () => {
    viewStore.set({ devTab: "delete/shop" });
    await open(listOf([shop]));
    expect(backend.sent("certs_usage")).toEqual([{ id: "s1", name: "shop" }]);
    expect(dialog("Delete shop?")).not.toBeNull();
    view.unmount();
    viewStore.set({ devTab: null });
    await open({ certs: [], renewal: "", hasCertbot: false, error: null, complete: true });
    expect(view.container.textContent).toContain("No certificates found");
    expect(view.container.textContent).toContain("0 certificates · certbot not installed");
    expect(view.container.textContent).not.toContain("Renew all");
  });
});
