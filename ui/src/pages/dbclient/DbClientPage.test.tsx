import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DbConnection, DbConnectionItem, DbClientProbe, RunReply, Structure, Table } from "../../api/dbclient";
import { subscribeToasts, type Toast } from "../../ipc";
import { makeServer } from "../../state/fixtures";
import { byText, click, render, typeInto, type Rendered } from "../../state/render";
import { taskStore } from "../../state/tasks";
import { openTransactionCount } from "../../state/terminal_registry";
import { installBackend, type Answer, type FakeBackend } from "../../state/test_backend";
import { DbClientPage } from "./DbClientPage";
import { blankConnection } from "./rules";
import { dbClientStore } from "./store";
import { endTask, stubTextLayout } from "../../test/support";

stubTextLayout();

const server = makeServer({ id: "s1", name: "web-1" });
const mysql: DbConnection = { ...blankConnection("s1"), id: "c1", name: "Shop", user: "app", database: "shop" };
const item = (connection: DbConnection, fields: Partial<DbConnectionItem> = {}): DbConnectionItem => ({
  connection,
  summary: "app@127.0.0.1:3306",
  needsPassword: true,
  hasPassword: true,
  ...fields,
});
const probe: DbClientProbe = {
  info: { binaries: ["mariadb", "psql"], mysqlSocket: "/run/mysqld/mysqld.sock", postgresPort: 5432, redisPing: null, packageManager: "apt-get" },
  suggestions: [{ ...blankConnection("s1"), id: "sug1", name: "Local MySQL / MariaDB (admin)", user: "root", localAdmin: true }],
  tools: [
    { engine: "mysql", title: "MySQL / MariaDB", installed: true, package: "mariadb-client" },
    { engine: "postgres", title: "PostgreSQL", installed: true, package: "postgresql-client" },
    { engine: "sqlite", title: "SQLite", installed: false, package: "sqlite3" },
    { engine: "redis", title: "Redis", installed: false, package: null },
  ],
};
const table: Table = { database: "shop", schema: null, name: "items", isView: false, rowEstimate: 3, estimateIsExact: false, sizeBytes: 16384 };
const structure: Structure = {
  columns: [
    { name: "id", type: "int(11)", nullable: false, defaultValue: null, key: "PRI", extra: "" },
    { name: "name", type: "varchar(40)", nullable: true, defaultValue: null, key: "", extra: "" },
  ],
  indexes: [{ name: "PRIMARY", columns: ["id"], unique: true, primary: true, plain: true, detail: "BTREE" }],
  foreignKeys: [],
  ddl: "CREATE TABLE `items` (...)",
  ddlError: null,
  rowKey: ["id"],
};
const reply = (fields: Partial<RunReply> = {}, rows = 2): RunReply => ({
  result: {
    sets: [{ columns: ["id", "name"], rows: Array.from({ length: rows }, (_, i) => [String(i + 1), i === 0 ? null : `n${i}`]) }],
    affected: null,
    messages: [],
    error: null,
    duration: 4.4,
  },
  history: ["SELECT * FROM items"],
  touchesSchema: false,
  inTransaction: false,
  sessionOpen: false,
  sessionDatabase: "",
  ...fields,
});

let backend: FakeBackend;
let view: Rendered | null = null;
beforeEach(() => {
  dbClientStore.set({ byServer: {} });
  taskStore.set({ tasks: [], drawerOpen: false, focused: null });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const dialogs = () => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute("aria-label"));
const dialog = (title: string) => document.querySelector<HTMLElement>(`[role="dialog"][aria-label="${title}"]`)!;

async function open(answers: Record<string, Answer>) {
  backend = installBackend({
    dbc_list: () => [item(mysql)],
    dbc_probe: () => probe,
    dbc_databases: () => ["information_schema", "shop"],
    dbc_tables: () => [table],
    dbc_history: () => [],
    dbc_check: () => ({ danger: null, uncommitted: null }),
    activity_record: () => null,
    ...answers,
  });
  view = await render(<DbClientPage server={server} />);
  const root = view.container;
  // Both cards have their answers: the saved connections and the probe's clients.
  await until(() => expect(root.querySelectorAll(".dbc-saved").length * root.querySelectorAll(".dbc-tool").length).toBeGreaterThan(0));
  return root;
}

// Each step waits for what it needs (an answer shown, a call made), for as long as a loaded machine
// takes to load a page's code, never a fixed number of timer rounds: `check` is retried, with
// React's updates applied in between, until it passes; after 20 s its own failure is the test's.
async function until<T>(check: () => T): Promise<T> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    try {
      return check();
    } catch (failure) {
      if (Date.now() > deadline) throw failure;
    }
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

const waitFor = (found: () => unknown) => until(() => expect(found()).toBeTruthy());

const answers = (root: HTMLElement) => Number(root.querySelector<HTMLElement>(".dbc-output")?.dataset.answers ?? -1);

async function typeSql(root: HTMLElement, text: string) {
  await waitFor(() => root.querySelector(".dbc-editor .cm-editor"));
  const editor = EditorView.findFromDOM(root.querySelector<HTMLElement>(".dbc-editor .cm-editor")!)!;
  await act(async () => editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } }));
}

const clickRun = (root: HTMLElement) => click(byText(root, ".dbc-toolbar button", "Run"));

// Runs the tab's text and waits for its answer.
const run = async (root: HTMLElement) => {
  const before = answers(root);
  await clickRun(root);
  await until(() => expect(answers(root)).toBeGreaterThan(before));
};

// The first connect loads the workspace's code, seconds on a busy machine.
describe("home screen", { timeout: 30_000 }, () => {
  it("lists saved connections and what the probe found, loaded together", async () => {
    const root = await open({});
    expect(backend.calls.slice(0, 2).map((c) => c.cmd).sort()).toEqual(["dbc_list", "dbc_probe"]);
    const saved = root.querySelector('[aria-label="Saved connections"]')!.textContent!;
    expect(saved).toContain("Shop");
    expect(saved).toContain("app@127.0.0.1:3306  /  shop");
    const found = root.querySelector('[aria-label="Found on this server"]')!.textContent!;
    expect(found).toContain("Local MySQL / MariaDB (admin)");
    expect(found).toContain("Connects as the server's local admin through sudo; no password needed.");
    expect(found).toContain("Clients on web-1:");
    // An install is offered for a missing client with a package only.
    expect([...root.querySelectorAll(".dbc-tool")].map((t) => t.querySelector("button")?.textContent ?? null)).toEqual([null, null, "Install", null]);
  });

  it("asks for the password before connecting when none is known, then opens the workspace", async () => {
    const root = await open({ dbc_list: () => [item(mysql, { hasPassword: false })], dbc_set_password: () => null });
    await click(byText(root, "button", "Connect"));
    expect(dialogs()).toEqual(["Password for Shop"]);
    await typeInto(dialog("Password for Shop").querySelector("input")!, "pw");
    await click(byText(dialog("Password for Shop"), "button", "Connect"));
    await until(() => expect(backend.sent("dbc_set_password")).toEqual([{ id: "c1", password: "pw" }]));
    await waitFor(() => backend.sent("dbc_tables").length > 0);
    expect(backend.sent("dbc_tables")).toEqual([{ id: "c1", database: "shop" }]);
  });

  it("tests a connection and shows its round trip, or its failure under the row", async () => {
    let fail = false;
    const root = await open({
      dbc_test: () => {
        if (fail) throw "Access denied for user 'app'";
        return 12.6;
      },
    });
    await click(byText(root, "button", "Test"));
    await until(() => expect(root.querySelector(".dbc-saved")!.textContent).toContain("OK 13 ms"));
    expect(backend.sent("dbc_test")).toEqual([{ connection: mysql, password: null }]);
    fail = true;
    await click(byText(root, "button", "Test"));
    await until(() => expect(root.querySelector(".dbc-saved")!.textContent).toContain("failed"));
    expect(root.querySelector(".dbc-saved .error-box")!.textContent).toBe("Access denied for user 'app'");
  });

  it("deletes after asking and loads both cards again", async () => {
    const root = await open({ dbc_delete: () => null });
    await click(byText(root, "button", "Delete"));
    expect(dialog("Delete connection?").textContent).toContain('"Shop" is removed from Quarn. Nothing changes on the server.');
    await click(byText(dialog("Delete connection?"), "button", "Delete"));
    await until(() => expect([backend.sent("dbc_list").length, backend.sent("dbc_probe").length]).toEqual([2, 2]));
    expect(backend.sent("dbc_delete")).toEqual([{ id: "c1" }]);
  });

  it("saves a new connection normalised, with no password when none was typed", async () => {
    const root = await open({ dbc_save: ({ connection }) => item(connection as DbConnection) });
    await click(byText(root, "button", "New connection"));
    const form = dialog("New connection");
    await click(byText(form, "button", "PostgreSQL"));
    const port = form.querySelector<HTMLInputElement>('input[inputmode="numeric"]')!;
    expect(port.value).toBe("5432");
    await typeInto(port, "99999");
    expect(byText(form, "button", "Save").hasAttribute("disabled")).toBe(true);
    expect(form.textContent).toContain("The port must be a number between 1 and 65535.");
    await typeInto(port, "");
    await click(byText(form, "button", "Save"));
    await until(() => expect(dialogs()).toEqual([]));
    expect(backend.sent("dbc_save")).toEqual([
      { connection: { ...blankConnection("s1", "postgres"), name: "Postgres 127.0.0.1" }, password: "" },
    ]);
  });

  it("installs a missing client after asking and probes again once the task has ended", async () => {
    const root = await open({ dbc_install_client: () => "t1" });
    await click(byText(root, ".dbc-tool button", "Install"));
    expect(dialog("Install sqlite3?").textContent).toContain("Installs the SQLite command-line client on web-1 with apt-get. Needs root.");
    await click(byText(dialog("Install sqlite3?"), "button", "Install"));
    await until(() => expect(taskStore.get()).toMatchObject({ drawerOpen: true, focused: "t1" }));
    expect(backend.sent("dbc_install_client")).toEqual([{ serverId: "s1", engine: "sqlite" }]);
    expect(backend.sent("dbc_probe")).toHaveLength(1);
    await act(async () =>
      endTask({ id: "t1", title: "Install sqlite3", kind: "Install", status: "completed", serverName: "web-1" }),
    );
    await until(() => expect(backend.sent("dbc_probe")).toHaveLength(2));
  });
});

// The first workspace loads the code editor, seconds on a busy machine.
describe("SQL workspace", { timeout: 30_000 }, () => {
  async function workspace(answers: Record<string, Answer>) {
    const root = await open(answers);
    await click(byText(root, "button", "Connect"));
    await waitFor(() => root.querySelector(".dbc-editor .cm-editor"));
    return root;
  }

  it("chooses the first database that is not a system one and runs the tab's text there", async () => {
    const root = await workspace({ dbc_run: () => reply({}, 1200) });
    await until(() => expect(root.querySelector(".dbc-table-item")?.textContent).toBe("items~3"));
    expect((root.querySelector(".dbc-side select") as HTMLSelectElement).value).toBe("shop");
    await typeSql(root, "  SELECT * FROM items\n");
    await run(root);
    expect(backend.sent("dbc_check")).toEqual([{ engine: "mysql", sql: "SELECT * FROM items", keepSession: false }]);
    expect(backend.sent("dbc_run")).toEqual([{ id: "c1", sql: "SELECT * FROM items", database: "shop" }]);
    const result = root.querySelector(".dbc-result")!;
    expect(result.textContent).toContain("Showing the first 1000 rows; the statement returned more.");
    expect(result.querySelectorAll("tbody tr")).toHaveLength(1000);
    expect(result.querySelector("tbody td .dbc-null")!.textContent).toBe("NULL");
  });

  it("asks before a destructive statement and shows a rejected run as an error result", async () => {
    const root = await workspace({
      dbc_check: () => ({ danger: "DELETE without WHERE affects every row:\nDELETE FROM t", uncommitted: null }),
      dbc_run: () => {
        throw "This connection no longer exists.";
      },
    });
    await typeSql(root, "DELETE FROM t");
    const before = answers(root);
    await clickRun(root);
    await until(() => expect(dialogs()).toEqual(["Run destructive statement?"]));
    expect(backend.sent("dbc_run")).toHaveLength(0);
    await click(byText(dialog("Run destructive statement?"), "button", "Run anyway"));
    await until(() => expect(answers(root)).toBeGreaterThan(before));
    const result = root.querySelector(".dbc-result")!;
    expect(result.querySelector(".pill")!.textContent).toBe("error");
    expect(result.querySelector(".error-box")!.textContent).toBe("This connection no longer exists.");
  });

  it("keeps a session: the transaction badge, Commit, and the roll-back question before ending", async () => {
    let inTransaction = true;
    const root = await workspace({
      dbc_session_run: ({ sql }) => {
        inTransaction = sql !== "COMMIT";
        return reply({ inTransaction, sessionOpen: true, sessionDatabase: "shop", result: { sets: [], affected: null, messages: [], error: null, duration: 1 } });
      },
      dbc_session_end: () => null,
    });
    await click(root.querySelector<HTMLInputElement>('.dbc-toolbar input[type="checkbox"]')!);
    expect(root.querySelector(".dbc-toolbar")!.textContent).toContain("starts with the next run");
    await typeSql(root, "BEGIN");
    await run(root);
    const tabId = backend.sent("dbc_session_run")[0].tab as string;
    expect(backend.sent("dbc_session_run")).toEqual([{ tab: tabId, id: "c1", sql: "BEGIN", database: "shop" }]);
    expect(root.querySelector(".dbc-session")!.textContent).toContain("transaction open");
    expect(root.querySelector(".dbc-tab .dot-warn")).not.toBeNull();
    expect(openTransactionCount()).toBe(1);
    await click(byText(root, ".dbc-session button", "Commit"));
    await until(() => expect(root.querySelector(".dbc-session")!.textContent).toContain("session open · shop"));
    expect(backend.sent("dbc_session_run")[1].sql).toBe("COMMIT");
    expect(openTransactionCount()).toBe(0);
    await run(root);
    await click(root.querySelector<HTMLInputElement>('.dbc-toolbar input[type="checkbox"]')!);
    expect(dialogs()).toEqual(["Roll back the open transaction?"]);
    await click(byText(dialog("Roll back the open transaction?"), "button", "Roll back and end"));
    await until(() => expect(backend.sent("dbc_session_end")).toEqual([{ tab: tabId }]));
    expect(openTransactionCount()).toBe(0);
  });

  it("marks a tab's session closed when the back end says it ended", async () => {
    const root = await workspace({ dbc_session_run: () => reply({ inTransaction: true, sessionOpen: true, sessionDatabase: "shop" }) });
    await click(root.querySelector<HTMLInputElement>('.dbc-toolbar input[type="checkbox"]')!);
    await typeSql(root, "BEGIN");
    await run(root);
    const tab = backend.sent("dbc_session_run")[0].tab as string;
    let shown: readonly Toast[] = [];
    const stop = subscribeToasts((t) => (shown = t));
    backend.emit("dbc-session-ended", { tab, hadTransaction: true, reason: "Killed" });
    await until(() => expect(root.querySelector(".dbc-toolbar")!.textContent).toContain("starts with the next run"));
    stop();
    expect(shown.map((t) => [t.text, t.kind])).toContainEqual(["Database session ended. The server rolled back the open transaction. Killed", "error"]);
    expect(openTransactionCount()).toBe(0);
  });
});

describe("table browser", { timeout: 30_000 }, () => {
  async function tableTab(answers: Record<string, Answer>) {
    const root = await open({
      dbc_structure: () => structure,
      dbc_page: ({ query }) => ({
        sql: "SELECT …",
        result: { sets: [{ columns: ["id", "name"], rows: [["1", "apple"], ["2", "pear"]] }], affected: null, messages: [], error: null, duration: 3 },
        total: (query as { page: number }).page === 0 ? 2 : null,
      }),
      ...answers,
    });
    await click(byText(root, "button", "Connect"));
    await waitFor(() => root.querySelector(".dbc-table-item"));
    await click(root.querySelector(".dbc-table-item")!);
    await waitFor(() => root.querySelector(".dbc-data tbody td"));
    return root;
  }

  it("reads the structure, then page 0 with its count, and saves an edited cell through the confirmation", async () => {
    const root = await tableTab({ dbc_row_sql: () => ["UPDATE `shop`.`items` SET `name` = 'quince' WHERE `id` = '2' LIMIT 1"], dbc_apply: () => null });
    expect(backend.sent("dbc_page")[0]).toEqual({
      id: "c1",
      query: { table, structure, filters: [], raw: "", order: [], page: 0 },
      count: true,
    });
    expect(root.querySelector(".dbc-pager")!.textContent).toContain("2 rows of 2 · page 1 of 1");
    const pear = byText(root, ".dbc-data td", "pear");
    await act(async () => pear.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Edit name"]')!;
    await typeInto(input, "quince");
    await act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await click(byText(root, "button", "Save changes"));
    await until(() => expect(dialogs()).toEqual(["Save changes"]));
    expect(backend.sent("dbc_row_sql")).toEqual([
      { engine: "mysql", table, ops: [{ kind: "update", set: [["name", "varchar(40)", "quince"]], key: [["id", "int(11)", "2"]] }] },
    ]);
    expect(dialog("Save changes").textContent).toContain("UPDATE `shop`.`items` SET `name` = 'quince' WHERE `id` = '2' LIMIT 1;");
    await click(byText(dialog("Save changes"), "button", "Apply"));
    await until(() => expect(backend.sent("dbc_page").map((p) => p.count)).toEqual([true, true]));
    expect(backend.sent("dbc_apply")).toEqual([{ id: "c1", database: "shop", statements: ["UPDATE `shop`.`items` SET `name` = 'quince' WHERE `id` = '2' LIMIT 1"] }]);
  });

  it("sorts by a header without counting again and asks before dropping unsaved edits", async () => {
    const root = await tableTab({});
    await click(byText(root, ".dbc-data th", "name"));
    await until(() => expect(backend.sent("dbc_page")[1]).toMatchObject({ query: { order: [["name", true]], page: 0 }, count: false }));
    await until(() => expect(root.querySelector(".dbc-pager")!.textContent).toContain("of 2"));
    const apple = byText(root, ".dbc-data td", "apple");
    await act(async () => apple.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Edit name"]')!;
    await typeInto(input, "crab");
    await act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await click(byText(root, ".dbc-data th", "name"));
    expect(dialogs()).toEqual(["Discard unsaved edits?"]);
    expect(backend.sent("dbc_page")).toHaveLength(2);
    await click(byText(dialog("Discard unsaved edits?"), "button", "Discard"));
    await until(() => expect(backend.sent("dbc_page")[2]).toMatchObject({ query: { order: [["name", false]] }, count: false }));
  });

  it("shows the structure's columns, indexes and definition", async () => {
    const root = await tableTab({});
    await click(byText(root, '[aria-label="Table views"] button', "Structure"));
    const text = await until(() => root.querySelector(".dbc-structure")!.textContent!);
    expect(text).toContain("Columns (2)");
    expect(text).toContain("Indexes (1)");
    expect(text).toContain("primary");
    expect(text).toContain("No foreign keys.");
    expect(text).toContain("CREATE TABLE `items` (...)");
  });
});
