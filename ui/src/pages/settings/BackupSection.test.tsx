import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { subscribeToasts, type Toast } from "../../ipc";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { BackupSection, fileName, importedText } from "./BackupSection";

let backend: FakeBackend;
let view: Rendered;
let toasts: readonly Toast[] = [];
let unsubscribe: () => void;

beforeEach(async () => {
  backend = installBackend({
    "plugin:dialog|open": () => "/home/me/quarn-backup.json",
    "plugin:dialog|save": () => "/home/me/setup.json",
    app_backup_export: ({ password }) => (password ? "Saved encrypted setup.json including passwords and keys." : "Saved setup.json without passwords or keys."),
    app_backup_check: ({ password }) =>
      password === undefined ? { kind: "password", wrong: false } : password === "right" ? { kind: "ready", summary: "2 server(s): 1 new, 1 replacing ones you have.\n\nweb (root@10.0.0.1)" } : { kind: "password", wrong: true },
    app_backup_import: () => ({ added: 1, updated: 1, secretsStored: 2, secretsNotStored: [] }),
    servers_list: () => [],
    settings_get: () => ({}),
    lock_authenticate: () => false,
  });
  unsubscribe = subscribeToasts((t) => (toasts = t));
  view = await render(<BackupSection />);
});

afterEach(() => {
  unsubscribe();
  view.unmount();
});

const texts = () => toasts.map((t) => t.text);

describe("backup", () => {
  it("exports without a password and without asking who the user is", async () => {
    await click(byText(view.container, "button", "Export…"));
    await click(byText(document.body, "button", "Continue"));
    await flush();
    expect(backend.sent("lock_authenticate")).toEqual([]);
    expect(backend.sent("app_backup_export")).toEqual([{ path: "/home/me/setup.json", password: "" }]);
    expect(texts()).toContain("Saved setup.json without passwords or keys.");
  });

  it("writes nothing when the identity check for a password export is refused", async () => {
    await click(byText(view.container, "button", "Export…"));
    await typeInto(byPlaceholder(document.body, "Password (optional)"), "pw");
    await click(byText(document.body, "button", "Continue"));
    await flush();
    expect(backend.sent("lock_authenticate")).toEqual([{ reason: "export your saved passwords and SSH keys" }]);
    expect(backend.sent("plugin:dialog|save")).toEqual([]);
    expect(backend.sent("app_backup_export")).toEqual([]);
  });

  it("asks for the password, retries a wrong one, then confirms with the summary and imports", async () => {
    await click(byText(view.container, "button", "Import…"));
    await flush();
    expect(document.body.textContent).toContain("Enter the password this backup was exported with.");
    await typeInto(byPlaceholder(document.body, "Password"), "wrong");
    await click(byText(document.body, ".modal button", "Import"));
    await flush();
    expect(document.body.textContent).toContain("That password did not work. Try again.");
    expect(byPlaceholder(document.body, "Password").value).toBe("");
    await typeInto(byPlaceholder(document.body, "Password"), "right");
    await click(byText(document.body, ".modal button", "Import"));
    await flush();
    expect(document.querySelector(".modal-title")?.textContent).toBe("Import quarn-backup.json?");
    expect(document.body.textContent).toContain("1 replacing ones you have.");
    await click(byText(document.body, ".modal button", "Import"));
    await flush();
    expect(backend.sent("app_backup_import")).toEqual([{ path: "/home/me/quarn-backup.json", password: "right" }]);
    expect(backend.sent("servers_list")).toHaveLength(1);
    expect(texts()).toContain("1 server(s) added, 1 updated. Preferences restored.");
  });

  it("reports a file that is not a backup without opening a dialog", async () => {
    backend.answers.app_backup_check = () => {
      throw "This file is not a Quarn backup.";
    };
    await click(byText(view.container, "button", "Import…"));
    await flush();
    expect(texts()).toContain("Import failed: This file is not a Quarn backup.");
    expect(document.querySelector(".modal")).toBeNull();
  });

  it("names each secret the keyring did not take", () => {
    const locked = "The keyring that keeps Quarn's saved secrets is locked. Unlock it and try again.";
    expect(
      importedText({
        added: 1,
        updated: 0,
        secretsStored: 1,
        secretsNotStored: [
          { server: "web", kind: "password", error: locked },
          { server: "db", kind: "sudo", error: locked },
        ],
      }),
    ).toBe(
      "1 server(s) added, 0 updated. Preferences restored. 1 of 3 saved secrets were stored; not stored: web's password, db's sudo password. " +
        locked,
    );
  });

  it.each([
    ["/a/b/c.json", "c.json"],
    ["C:\\Users\\me\\x.json", "x.json"],
    ["plain.json", "plain.json"],
  ])("file name of %s", (path, name) => expect(fileName(path)).toBe(name));
});
