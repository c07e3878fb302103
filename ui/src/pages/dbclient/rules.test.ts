import { describe, expect, it } from "vitest";
import type { DbConnection, DbConnectionItem, Structure, Table } from "../../api/dbclient";
import {
  blankConnection,
  chooseDatabase,
  cleanFileName,
  confirmationText,
  deleteOps,
  draftOf,
  draftProblem,
  dumpFileName,
  editBlock,
  exportRowsFileName,
  formPassword,
  hasNextPage,
  historyLine,
  historyMenu,
  insertOp,
  needsPrompt,
  nextSort,
  normalizeConnection,
  pageCount,
  PORT_MESSAGE,
  quickOpenConnection,
  resultCutNotice,
  rowEstimateText,
  savedLine,
  sessionEndedNotice,
  shortCount,
  shownRows,
  SQLITE_PATH_MESSAGE,
  switchEngine,
  tableListFoot,
  tableName,
  updateOps,
  type Edits,
} from "./rules";

const conn = (fields: Partial<DbConnection>): DbConnection => ({ ...blankConnection("s1"), id: "c1", ...fields });
const table = (fields: Partial<Table> = {}): Table => ({
  database: "shop",
  schema: null,
  name: "items",
  isView: false,
  rowEstimate: null,
  estimateIsExact: false,
  sizeBytes: null,
  ...fields,
});
const structure = (rowKey: string[] | null): Structure => ({
  columns: [
    { name: "id", type: "int", nullable: false, defaultValue: null, key: "PRI", extra: "" },
    { name: "name", type: "varchar(20)", nullable: true, defaultValue: null, key: "", extra: "" },
    { name: "note", type: "text", nullable: true, defaultValue: "x", key: "", extra: "" },
  ],
  indexes: [],
  foreignKeys: [],
  ddl: "",
  ddlError: null,
  rowKey,
});

describe("connection form", () => {
  it("switches engines, replacing a port left on the old default and dropping local admin for Redis", () => {
    const cases: [string, string, DbConnection["engine"], string][] = [
      ["3306", "mysql", "postgres", "5432"],
      ["", "mysql", "redis", "6379"],
      [" 3306 ", "mysql", "sqlite", ""],
      ["3307", "mysql", "postgres", "3307"],
      ["", "sqlite", "mysql", "3306"],
    ];
    for (const [portText, from, to, want] of cases) {
      const next = switchEngine({ connection: conn({ engine: from as DbConnection["engine"], localAdmin: true }), portText }, to);
      expect([portText, from, to, next.portText]).toEqual([portText, from, to, want]);
      expect(next.connection.localAdmin).toBe(to !== "redis");
    }
  });

  it("normalises the record before testing or saving", () => {
    const cases: [Partial<DbConnection>, string, Partial<DbConnection>][] = [
      [{ engine: "mysql", host: "  ", user: " app ", database: " shop " }, "", { port: 3306, host: "127.0.0.1", user: "app", database: "shop", name: "MySQL 127.0.0.1" }],
      [{ engine: "postgres", host: "db.local", localAdmin: true }, " 5433 ", { port: 5433, name: "Postgres admin" }],
      [{ engine: "redis", host: "10.0.0.5" }, "6380", { port: 6380, name: "Redis 10.0.0.5" }],
      [{ engine: "sqlite", filePath: " /srv/data/app.db " }, "", { port: 0, filePath: "/srv/data/app.db", name: "app.db" }],
      [{ engine: "sqlite", filePath: "/" }, "", { name: "SQLite" }],
      [{ engine: "mysql", name: "Mine" }, "", { name: "Mine" }],
    ];
    for (const [fields, portText, want] of cases) expect(normalizeConnection({ connection: conn(fields), portText })).toMatchObject(want);
  });

  it("refuses a relative SQLite path and ports outside 1 to 65535", () => {
    const cases: [Partial<DbConnection>, string, string | null][] = [
      [{ engine: "sqlite", filePath: "data.db" }, "", SQLITE_PATH_MESSAGE],
      [{ engine: "sqlite", filePath: " /data.db" }, "", null],
      [{ engine: "mysql" }, "", null],
      [{ engine: "mysql" }, "65535", null],
      [{ engine: "mysql" }, "0", PORT_MESSAGE],
      [{ engine: "mysql" }, "65536", PORT_MESSAGE],
      [{ engine: "mysql" }, "33a", PORT_MESSAGE],
      [{ engine: "postgres" }, "-1", PORT_MESSAGE],
      [{ engine: "redis" }, "1.5", PORT_MESSAGE],
    ];
    for (const [fields, portText, want] of cases) expect([fields, portText, draftProblem({ connection: conn(fields), portText })]).toEqual([fields, portText, want]);
    expect(draftOf(conn({ engine: "sqlite", port: 0 })).portText).toBe("");
  });

  it("sends a password only where one is taken, keeping the saved one when an edit leaves it empty", () => {
    const mysql = conn({ engine: "mysql" });
    const cases: [DbConnection, string, "test" | "save", boolean, string | null][] = [
      [mysql, "pw", "test", false, "pw"],
      [mysql, "", "test", true, null],
      [mysql, "", "save", true, ""],
      [mysql, "", "save", false, null],
      [mysql, "pw", "save", false, "pw"],
      [conn({ engine: "sqlite" }), "pw", "save", true, null],
      [conn({ engine: "postgres", localAdmin: true }), "pw", "save", true, null],
    ];
    for (const [c, typed, purpose, isNew, want] of cases) expect(formPassword(c, typed, purpose, isNew)).toBe(want);
  });

  it("builds the quick-open SQLite record from the path", () => {
    expect(quickOpenConnection("s1", " /var/lib/app/store.sqlite ", true)).toEqual({
      ...blankConnection("s1", "sqlite"),
      name: "store.sqlite",
      filePath: "/var/lib/app/store.sqlite",
      port: 0,
      localAdmin: true,
    });
  });
});

describe("saved connections", () => {
  const item = (c: Partial<DbConnection>, fields: Partial<DbConnectionItem> = {}): DbConnectionItem => ({
    connection: conn(c),
    summary: "app@127.0.0.1:3306",
    needsPassword: true,
    hasPassword: false,
    ...fields,
  });

  it("adds the database to the summary except for SQLite", () => {
    expect(savedLine(item({ database: "shop" }))).toBe("app@127.0.0.1:3306  /  shop");
    expect(savedLine(item({}))).toBe("app@127.0.0.1:3306");
    expect(savedLine(item({ engine: "sqlite", database: "x" }, { summary: "/srv/a.db" }))).toBe("/srv/a.db");
  });

  it("asks for a password before connecting only when one is needed and none is known, never for Redis", () => {
    expect(needsPrompt(item({}))).toBe(true);
    expect(needsPrompt(item({}, { hasPassword: true }))).toBe(false);
    expect(needsPrompt(item({}, { needsPassword: false }))).toBe(false);
    expect(needsPrompt(item({ engine: "redis" }))).toBe(false);
  });
});

describe("opening a connection", () => {
  it("chooses the database shown first", () => {
    const cases: [string[], string | null, string, string | null][] = [
      [["shop", "blog"], "blog", "shop", "blog"],
      [["shop", "blog"], "gone", "shop", "shop"],
      [["information_schema", "mysql", "blog"], null, "", "blog"],
      [["postgres", "template"], null, "", "template"],
      [["postgres", "sys"], null, "absent", "postgres"],
      [[], "x", "y", null],
    ];
    for (const [names, previous, own, want] of cases) expect(chooseDatabase(names, previous, own)).toBe(want);
  });
});

describe("table list", () => {
  it("shortens row counts", () => {
    const cases: [number, string][] = [
      [0, "0"],
      [999, "999"],
      [1000, "1.0k"],
      [1549, "1.5k"],
      [9999, "10.0k"],
      [10_000, "10k"],
      [12_499, "12k"],
      [999_999, "1000k"],
      [1_000_000, "1.0M"],
      [12_345_678, "12.3M"],
    ];
    for (const [n, want] of cases) expect(shortCount(n)).toBe(want);
  });

  it("marks estimates and names tables by schema", () => {
    expect(rowEstimateText(table({ rowEstimate: 12_000 }))).toBe("~12k");
    expect(rowEstimateText(table({ rowEstimate: 5, estimateIsExact: true }))).toBe("5");
    expect(rowEstimateText(table())).toBeNull();
    expect(tableName(table({ schema: "public" }))).toBe("items");
    expect(tableName(table({ schema: "audit" }))).toBe("audit.items");
    expect(tableListFoot([table(), table({ isView: true }), table({ name: "b" })])).toBe("2 tables, 1 view");
  });
});

describe("file names", () => {
  it("cleans names the way the save dialogs propose them", () => {
    const cases: [string, string][] = [
      ["items", "items"],
      ["my table", "my_table"],
      ["..-x/y", "x_y"],
      ["__a", "a"],
      ["…", "export"],
      ["", "export"],
      ["été 2024", "t_2024"],
    ];
    for (const [name, want] of cases) expect(cleanFileName(name)).toBe(want);
    expect(exportRowsFileName(table({ name: "order items" }), false)).toBe("order_items.csv");
    expect(exportRowsFileName(table({ name: "..." }), true)).toBe("export.sql");
    expect(dumpFileName(conn({ engine: "mysql" }), "shop")).toBe("shop-dump.sql");
    expect(dumpFileName(conn({ engine: "sqlite", filePath: "/srv/app.db" }), "main")).toBe("app.db-dump.sql");
    expect(dumpFileName(conn({ engine: "sqlite", filePath: "" }), "main")).toBe("database-dump.sql");
  });
});

describe("table browser", () => {
  it("counts pages and offers the next one", () => {
    expect([pageCount(0), pageCount(100), pageCount(101), pageCount(5000)]).toEqual([1, 1, 2, 50]);
    const cases: [number, number, number | null, boolean][] = [
      [0, 100, 250, true],
      [2, 50, 250, false],
      [0, 100, 100, false],
      [0, 100, null, true],
      [3, 99, null, false],
      [0, 0, 0, false],
    ];
    for (const [page, rows, total, want] of cases) expect([page, rows, total, hasNextPage(page, rows, total)]).toEqual([page, rows, total, want]);
  });

  it("cycles a column through ascending, descending and no sort", () => {
    expect(nextSort([], "a")).toEqual([["a", true]]);
    expect(nextSort([["a", true]], "a")).toEqual([["a", false]]);
    expect(nextSort([["a", false]], "a")).toEqual([]);
    expect(nextSort([["a", false]], "b")).toEqual([["b", true]]);
  });

  it("says why rows cannot be edited", () => {
    const columns = ["id", "name"];
    expect(editBlock(table({ isView: true }), structure(["id"]), null, columns)).toMatch(/^This is a view\./);
    expect(editBlock(table(), structure(null), null, columns)).toMatch(/^This table has no primary key/);
    expect(editBlock(table(), structure(["id", "code"]), null, columns)).toBe("The key column code is not part of the result, so rows cannot be edited.");
    expect(editBlock(table(), null, "denied", columns)).toContain("denied");
    expect(editBlock(table(), structure(["id"]), null, columns)).toBeNull();
  });

  it("turns edits, ticked rows and a new row into row operations", () => {
    const columns = ["id", "name", "note"];
    const rows = [
      ["1", "a", null],
      ["2", "b", "x"],
      ["3", null, "y"],
    ];
    const edits: Edits = new Map([
      [2, new Map([[1, "c"]])],
      [0, new Map<number, string | null>([[2, null], [1, "z"]])],
    ]);
    expect(updateOps(columns, rows, edits, structure(["id"]))).toEqual([
      { kind: "update", set: [["note", "text", null], ["name", "varchar(20)", "z"]], key: [["id", "int", "1"]] },
      { kind: "update", set: [["name", "varchar(20)", "c"]], key: [["id", "int", "3"]] },
    ]);
    expect(deleteOps(columns, rows, [2, 0], structure(["id", "name"]))).toEqual([
      { kind: "delete", key: [["id", "int", "1"], ["name", "varchar(20)", "a"]] },
      { kind: "delete", key: [["id", "int", "3"], ["name", "varchar(20)", null]] },
    ]);
    expect(insertOp(structure(["id"]), [{ mode: "default" }, { mode: "null" }, { mode: "value", text: "" }])).toEqual({
      kind: "insert",
      values: [["name", "varchar(20)", null], ["note", "text", ""]],
    });
  });

  it("lists at most 200 statements for confirmation", () => {
    expect(confirmationText(["A", "B"])).toBe("A;\nB;");
    const many = Array.from({ length: 203 }, (_, i) => `S${i}`);
    const lines = confirmationText(many).split("\n");
    expect(lines.length).toBe(201);
    expect(lines[199]).toBe("S199;");
    expect(lines[200]).toBe("… and 3 more");
  });
});

describe("SQL tab", () => {
  it("writes history entries on one line of at most 90 characters", () => {
    expect(historyLine("SELECT *\r\nFROM t\nWHERE x")).toBe("SELECT * FROM t WHERE x");
    expect(historyLine("x".repeat(90))).toBe("x".repeat(90));
    expect(historyLine("é".repeat(91))).toBe(`${"é".repeat(90)}…`);
    expect(historyMenu(Array.from({ length: 100 }, (_, i) => String(i)))).toHaveLength(40);
  });

  it("shows at most 1000 rows of a set", () => {
    const set = (n: number) => ({ columns: ["a"], rows: Array.from({ length: n }, (_, i) => [String(i)]) });
    expect(shownRows(set(1000))).toMatchObject({ cut: false });
    const cut = shownRows(set(100_000));
    expect([cut.cut, cut.rows.length, cut.rows[999][0]]).toEqual([true, 1000, "999"]);
  });

  it("finds the message of a result cut at the bound", () => {
    const result = (messages: string[]) => ({ sets: [], affected: null, messages, error: null, duration: 1 });
    const cut = "The result was cut at 64 MB: only the rows read up to there are shown, and the query was stopped.";
    expect(resultCutNotice(result(["NOTICE:  x", cut, "The session ended."]))).toBe(cut);
    expect(resultCutNotice(result(["NOTICE:  The result was cut at 64 MB"]))).toBeNull();
  });

  it("words the notice of an ended session", () => {
    expect(sessionEndedNotice({ tab: "t", hadTransaction: false, reason: "" })).toEqual({ text: "Database session ended.", kind: "info" });
    expect(sessionEndedNotice({ tab: "t", hadTransaction: true, reason: "Killed" })).toEqual({
      text: "Database session ended. The server rolled back the open transaction. Killed",
      kind: "error",
    });
  });
});
