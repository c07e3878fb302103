import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppSettings } from "../../api/settings";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { openServerForm, serverFormStore } from "../../state/server_form";
import { settingsStore } from "../../state/settings";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { ServerForm } from "./ServerForm";

let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  backend = installBackend({
    server_test: () => ({ ok: false, error: { kind: "unreachable", message: "" }, hostKey: null }),
    server_save: ({ server }) => ({ ...(server as object), id: "new-id" }),
    server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }),
    server_secrets: () => ({ password: false, passphrase: true, sudo: false }),
  });
  viewStore.set(initialViewState());
  settingsStore.set({ settings: { defaultSSHPort: 2022 } as AppSettings });
  view = await render(<ServerForm />);
});

afterEach(() => {
  serverFormStore.set({ request: null });
  view.unmount();
});

const q = (selector: string) => view.container.querySelector<HTMLElement>(selector)!;

describe("server form", () => {
  it("opens with the default port and keeps only the digits typed into it", async () => {
    openServerForm(null);
    await flush();
    const port = q("input[aria-label=Port]") as HTMLInputElement;
    expect(port.value).toBe("2022");
    await typeInto(port, "2a2");
    expect(port.value).toBe("22");
    await typeInto(port, "abc");
    expect(port.value).toBe("0");
  });

  it("disables the actions without a host but never the import", async () => {
    openServerForm(null);
    await flush();
    for (const label of ["Test connection", "Add & Connect", "Add Server"]) expect(byText(view.container, "button", label)).toHaveProperty("disabled", true);
    expect(byText(view.container, "button", "Import from SSH config")).toHaveProperty("disabled", false);
  });

  it("tests the record unchanged and shows the back end's sentence; saves with the host as name", async () => {
    backend.answers.server_test = () => {
      throw "Give the server a name.";
    };
    openServerForm(null);
    await flush();
    await typeInto(byPlaceholder(view.container, "203.0.113.10 or server.example.com"), "10.9.8.7");
    await click(byText(view.container, "button", "Test connection"));
    await flush();
    expect(backend.sent("server_test")[0]).toMatchObject({ server: { name: "", host: "10.9.8.7", port: 2022 }, secrets: {} });
    expect(q(".error-box").textContent).toBe("Give the server a name.");

    await click(byText(view.container, "button", "Add & Connect"));
    await flush();
    expect(backend.sent("server_save")[0]).toMatchObject({ server: { id: "", name: "10.9.8.7", host: "10.9.8.7" }, secrets: {} });
    expect(viewStore.get().servers.map((s) => s.id)).toEqual(["new-id"]);
    expect(viewStore.get()).toMatchObject({ tabs: ["new-id"], active: "new-id" });
    expect(backend.sent("server_connect")).toEqual([{ id: "new-id" }]);
    expect(serverFormStore.get().request).toBeNull();
  });

  it("sends a secret typed into a field that a later login method hid", async () => {
    openServerForm(null);
    await flush();
    await typeInto(byPlaceholder(view.container, "203.0.113.10 or server.example.com"), "h");
    await typeInto(byPlaceholder(view.container, "Only if the key has one"), "pp");
    await click(byText(view.container, "button", "Password"));
    expect(view.container.querySelector('input[placeholder="Only if the key has one"]')).toBeNull();
    await click(byText(view.container, "button", "Add Server"));
    await flush();
    expect(backend.sent("server_save")[0].secrets).toEqual({ passphrase: "pp" });
  });

  it("on a saved passphrase offers Remove, sends an empty text after it, and shows a failed save in place", async () => {
    backend.answers.server_save = () => {
      throw "Could not save servers: No space left on device";
    };
    openServerForm(makeServer({ id: "s1", name: "web-1" }));
    await flush();
    expect(q(".modal-title").textContent).toBe("Edit web-1");
    expect(view.container.textContent).not.toContain("Import from SSH config");
    const field = byPlaceholder(view.container, "Saved (leave empty to keep)");
    expect(field).toBeTruthy();
    await click(byText(view.container, "button", "Remove"));
    byPlaceholder(view.container, "Removed when you save");
    await click(byText(view.container, "button", "Save"));
    await flush();
    expect(backend.sent("server_save")[0].secrets).toEqual({ passphrase: "" });
    expect(q(".error-box").textContent).toBe("Could not save servers: No space left on device");
    expect(serverFormStore.get().request).not.toBeNull();
  });

  it("fills the form from an SSH config host", async () => {
    backend.answers.ssh_config_hosts = () => [
      { alias: "web", host: "10.0.0.5", port: 2200, user: "admin", keyPath: "~/.ssh/web", jumpHost: null },
      { alias: "gh", host: "github.com", port: 22, user: "git", keyPath: null, jumpHost: null },
    ];
    openServerForm(null);
    await flush();
    await click(byText(view.container, "button", "Import from SSH config"));
    await flush();
    expect(byText(view.container, "button", "Import 1")).toBeTruthy();
    await click(view.container.querySelectorAll<HTMLElement>(".import-row .link")[0]);
    expect((byPlaceholder(view.container, "web-1") as HTMLInputElement).value).toBe("web");
    expect((q("input[aria-label=Port]") as HTMLInputElement).value).toBe("2200");
  });
});
