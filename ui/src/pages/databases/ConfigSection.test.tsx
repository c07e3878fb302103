import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { DbEngineRecord, DetectReply } from "../../api/databases";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { unsavedCount } from "../../state/unsaved_edits";
import { DatabasesPage } from "./DatabasesPage";
import { emptyRecord } from "./db_view";
import { stubTextLayout, waitForEditor } from "../../test/support";

const file = "/etc/mysql/mariadb.conf.d/50-server.cnf";
const mariadb = (fields: Partial<DbEngineRecord> = {}): DbEngineRecord => ({
  ...emptyRecord("mariadb"),
  installed: true,
  isActive: true,
  active: "active",
  unit: "mariadb",
  configFiles: [file],
  ...fields,
});
const reply = (record: DbEngineRecord): DetectReply => ({
  detection: {
    host: { packageManager: "apt-get", osId: "debian", osLike: "", osVersion: "12", codename: "bookworm", osName: "Debian", arch: "x86_64", initSystem: "systemd" },
    engines: { mariadb: record },
    mysqlLeftover: "",
    mysqlLeftoverKind: null,
  },
  canSudo: true,
  signedIn: {},
  installBlockers: {},
});

stubTextLayout();

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const editor = () => EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;
const dialogs = () => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute("aria-label"));

async function openConfig(record: DbEngineRecord, answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  backend = installBackend({ db_detect: () => reply(record), db_load: () => ({ databases: [], users: [] }), db_config_read: () => "[mysqld]\n", ...answers });
  view = await render(<DatabasesPage server={makeServer({ id: "s1" })} />);
  await flush();
  // The page's sections load lazily, which takes longer than a few turns on a busy machine.
  const configTab = () => [...view!.container.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.trim() === "Config");
  for (let i = 0; i < 1000 && !configTab(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  await click(byText(view.container, '[role="tab"]', "Config"));
  await waitForEditor(document, 1000);
  await act(async () => editor().dispatch({ changes: { from: editor().state.doc.length, insert: "port = 3307\n" } }));
  return view.container;
}

// The first editor of the file loads CodeMirror and its languages, seconds on a busy machine; the
// waits below have their own limits, which the default 5 s of a test would cut short, and a test
// cut short runs on into the next one's backend.
describe("config section", { timeout: 30_000 }, () => {
  it("saves, restarts after asking, and restores the previous version when the restart fails twice", async () => {
    let restarts = 0;
    const root = await openConfig(mariadb(), {
      db_config_save: () => `${file}.quarn-bak-20261218-150000-42`,
      db_restart_verify: () => {
        restarts++;
        throw restarts === 1 ? "Job for mariadb.service failed.\nunknown variable 'port = 3307x'" : "still broken";
      },
      db_config_restore: () => null,
    });
    expect(root.textContent).toContain("unsaved changes");
    expect(unsavedCount()).toBe(1);
    await click(byText(root, "button", "Save"));
    expect(backend.sent("db_config_save")).toEqual([{ id: "s1", engine: "mariadb", path: file, text: "[mysqld]\nport = 3307\n" }]);
    expect(root.textContent).toContain(`Saved. Previous version kept as ${file}.quarn-bak-20261218-150000-42.`);
    expect(unsavedCount()).toBe(0);
    expect(dialogs()).toEqual(["Restart MariaDB now?"]);
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Restart"));
    await flush();
    expect(root.textContent).toContain("MariaDB did not start with the saved configuration.");
    await click(byText(root, "button", "Restore previous version and restart"));
    await flush();
    expect(backend.sent("db_config_restore")).toEqual([{ id: "s1", engine: "mariadb", backup: `${file}.quarn-bak-20261218-150000-42`, path: file }]);
    expect(root.textContent).toContain("The previous version was restored, but the service still does not start.\nstill broken");
  });

  it("saves the file of an engine without a unit and asks nothing further", async () => {
    const root = await openConfig(mariadb({ unit: "" }), { db_config_save: () => `${file}.quarn-bak-1` });
    await click(byText(root, "button", "Save"));
    expect(backend.sent("db_config_save")).toHaveLength(1);
    expect(dialogs()).toEqual([]);
  });

  it("keeps the file list still while it works and lets a later read win over the read after a restore", async () => {
    const other = "/etc/mysql/my.cnf";
    let reads = 0;
    let answerReread: ((text: string) => void) | null = null;
    let answerRestore: ((value: null) => void) | null = null;
    let restarts = 0;
    const root = await openConfig(mariadb({ configFiles: [file, other] }), {
      db_config_read: (args) => {
        if (args.path === other) return "[client]\n";
        return ++reads === 1 ? "[mysqld]\n" : new Promise<string>((resolve) => (answerReread = resolve));
      },
      db_config_save: () => `${file}.quarn-bak-1`,
      db_restart_verify: () => {
        if (++restarts === 1) throw "Job for mariadb.service failed.";
        return null;
      },
      db_config_restore: () => new Promise<null>((resolve) => (answerRestore = resolve)),
    });
    const list = () => root.querySelector<HTMLSelectElement>('select[aria-label="Configuration file"]')!;
    await click(byText(root, "button", "Save"));
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Restart"));
    await flush();
    await click(byText(root, "button", "Restore previous version and restart"));
    expect(list().disabled).toBe(true);
    await act(async () => answerRestore!(null));
    await flush();
    expect(list().disabled).toBe(false);
    expect(answerReread).not.toBeNull();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(list(), other);
      list().dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(editor().state.doc.toString()).toBe("[client]\n");
    await act(async () => answerReread!("[mysqld]\n"));
    await flush();
    expect(list().value).toBe(other);
    expect(editor().state.doc.toString()).toBe("[client]\n");
    expect(root.textContent).not.toContain("unsaved changes");
  });

  it("asks before a reload throws edits away", async () => {
    const root = await openConfig(mariadb(), {});
    await click(byText(root, "button", "Reload"));
    expect(dialogs()).toEqual(["Discard unsaved changes?"]);
    expect(backend.sent("db_config_read")).toHaveLength(1);
    await click(byText(document.body, "button", "Discard"));
    await flush();
    expect(backend.sent("db_config_read")).toHaveLength(2);
  });
});
