// The Database Client page's rules, free of React: the connection form, list texts, the database
// chosen on connect, table list numbers, file names, paging, the history menu, result display
// and the row edits of the table browser.
import type {
  Cell,
  DbConnection,
  DbConnectionItem,
  DbEngine,
  Filter,
  QueryResult,
  ResultSet,
  RowOp,
  SessionEnded,
  SortItem,
  Structure,
  Table,
} from "../../api/dbclient";

export const ENGINES: readonly DbEngine[] = ["mysql", "postgres", "sqlite", "redis"];

const LABELS: Record<DbEngine, string> = {
  mysql: "MySQL / MariaDB",
  postgres: "PostgreSQL",
  sqlite: "SQLite",
  redis: "Redis",
};

const BADGES: Record<DbEngine, string> = { mysql: "MySQL", postgres: "Postgres", sqlite: "SQLite", redis: "Redis" };

const DEFAULT_PORTS: Record<DbEngine, number> = { mysql: 3306, postgres: 5432, sqlite: 0, redis: 6379 };

export const engineLabel = (engine: DbEngine): string => LABELS[engine];
export const engineBadge = (engine: DbEngine): string => BADGES[engine];
export const defaultPort = (engine: DbEngine): number => DEFAULT_PORTS[engine];
export const isSql = (engine: DbEngine): boolean => engine !== "redis";

export const SQLITE_PATH_MESSAGE = "Enter the absolute path of the database file on the server.";
export const PORT_MESSAGE = "The port must be a number between 1 and 65535.";

// The record of "New connection": empty id and texts, the engine's default port.
export function blankConnection(serverId: string, engine: DbEngine = "mysql"): DbConnection {
  return {
    id: "",
    serverId,
    engine,
    name: "",
    host: "127.0.0.1",
    port: defaultPort(engine),
    user: "",
    database: "",
    filePath: "",
    localAdmin: false,
  };
}

// The form keeps the port as typed; "" stands for the engine's default.
export interface ConnectionDraft {
  connection: DbConnection;
  portText: string;
}

export function draftOf(connection: DbConnection): ConnectionDraft {
  return { connection, portText: connection.engine === "sqlite" ? "" : String(connection.port) };
}

export function switchEngine(draft: ConnectionDraft, engine: DbEngine): ConnectionDraft {
  const old = draft.connection.engine;
  const typed = draft.portText.trim();
  const keepsDefault = typed === "" || typed === String(defaultPort(old));
  const portText = keepsDefault ? (engine === "sqlite" ? "" : String(defaultPort(engine))) : draft.portText;
  const localAdmin = engine === "redis" ? false : draft.connection.localAdmin;
  return { connection: { ...draft.connection, engine, localAdmin }, portText };
}

// Only a connection that signs in with a password sends one.
export function takesPassword(connection: DbConnection): boolean {
  return connection.engine !== "sqlite" && !connection.localAdmin;
}

// The fields the form shows for the record as it stands.
export function formFields(connection: DbConnection) {
  const sqlite = connection.engine === "sqlite";
  const sqlServer = connection.engine === "mysql" || connection.engine === "postgres";
  const direct = !sqlite && !connection.localAdmin;
  return {
    filePath: sqlite,
    localAdmin: sqlServer,
    network: direct,
    adminPort: connection.engine === "postgres" && connection.localAdmin,
    database: sqlServer,
  };
}

function lastPathPart(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : "";
}

export function normalizeConnection(draft: ConnectionDraft): DbConnection {
  const c = draft.connection;
  const typed = draft.portText.trim();
  const port = typed === "" ? defaultPort(c.engine) : Number(typed);
  const host = c.host.trim() || "127.0.0.1";
  const filePath = c.filePath.trim();
  const next: DbConnection = {
    ...c,
    port,
    host,
    filePath,
    user: c.user.trim(),
    database: c.database.trim(),
  };
  if (next.name.trim() === "")
    next.name =
      c.engine === "sqlite"
        ? lastPathPart(filePath) || "SQLite"
        : `${engineBadge(c.engine)} ${c.localAdmin ? "admin" : host}`;
  return next;
}

// Why Save and Test are disabled, or null.
export function draftProblem(draft: ConnectionDraft): string | null {
  const c = draft.connection;
  if (c.engine === "sqlite") return c.filePath.trim().startsWith("/") ? null : SQLITE_PATH_MESSAGE;
  const typed = draft.portText.trim();
  if (typed === "") return null;
  if (!/^\d+$/.test(typed)) return PORT_MESSAGE;
  const port = Number(typed);
  return port >= 1 && port <= 65535 ? null : PORT_MESSAGE;
}

// The password the form sends: Test sends what was typed or null; Save sends what was typed,
// else "" for a new record (no password) and null for an edited one (keep the saved one).
export function formPassword(connection: DbConnection, typed: string, purpose: "test" | "save", isNew: boolean): string | null {
  if (!takesPassword(connection)) return null;
  if (typed !== "") return typed;
  if (purpose === "test") return null;
  return isNew ? "" : null;
}

// "Connect" and "Test" ask for a password first when one is needed and none is known.
export function needsPrompt(item: DbConnectionItem): boolean {
  return item.needsPassword && !item.hasPassword && item.connection.engine !== "redis";
}

// The line under a saved connection's name.
export function savedLine(item: DbConnectionItem): string {
  const c = item.connection;
  return c.database !== "" && c.engine !== "sqlite" ? `${item.summary}  /  ${c.database}` : item.summary;
}

export function suggestionLine(connection: DbConnection): string {
  return connection.localAdmin
    ? "Connects as the server's local admin through sudo; no password needed."
    : `${connection.host}:${connection.port}`;
}

export function installMessage(engine: DbEngine, serverName: string, packageManager: string | null): string {
  return `Installs the ${engineLabel(engine)} command-line client on ${serverName} with ${packageManager ?? "the package manager"}. Needs root.`;
}

export const canQuickOpen = (path: string): boolean => path.trim().startsWith("/");

// The SQLite record that "Open SQLite file" tests and saves.
export function quickOpenConnection(serverId: string, path: string, asRoot: boolean): DbConnection {
  const filePath = path.trim();
  return { ...blankConnection(serverId, "sqlite"), name: lastPathPart(filePath), filePath, port: 0, localAdmin: asRoot };
}

const SYSTEM_DATABASES = new Set(["information_schema", "mysql", "performance_schema", "sys", "postgres"]);

// The database opened first: the server's last choice, else the connection's own, else the first
// that is not a system database, else the first; null for none.
export function chooseDatabase(names: string[], previous: string | null, own: string): string | null {
  if (previous !== null && names.includes(previous)) return previous;
  if (own !== "" && names.includes(own)) return own;
  return names.find((n) => !SYSTEM_DATABASES.has(n)) ?? names[0] ?? null;
}

export function tableName(table: Table): string {
  return table.schema === null || table.schema === "public" ? table.name : `${table.schema}.${table.name}`;
}

// Row counts in the table list: 1.2M, 12k, 1.5k, 999.
export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(n);
}

export function rowEstimateText(table: Table): string | null {
  if (table.rowEstimate === null) return null;
  return `${table.estimateIsExact ? "" : "~"}${shortCount(table.rowEstimate)}`;
}

export function filterTables(tables: Table[], text: string): Table[] {
  const needle = text.toLowerCase();
  return needle === "" ? tables : tables.filter((t) => tableName(t).toLowerCase().includes(needle));
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function tableListFoot(tables: Table[]): string {
  const views = tables.filter((t) => t.isView).length;
  return `${plural(tables.length - views, "table")}, ${plural(views, "view")}`;
}

// A file name from a free text: runs of other characters than ASCII letters, digits, ".", "_"
// and "-" become "_", leading ".", "_" and "-" go, and "export" stands in for nothing.
export function cleanFileName(name: string): string {
  const cleaned = name.replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^[._-]+/, "");
  return cleaned === "" ? "export" : cleaned;
}

export function exportRowsFileName(table: Table, sql: boolean): string {
  return `${cleanFileName(table.name)}.${sql ? "sql" : "csv"}`;
}

export function dumpFileName(connection: DbConnection, database: string | null): string {
  const base = connection.engine === "sqlite" ? lastPathPart(connection.filePath) || "database" : (database ?? "");
  return `${cleanFileName(base)}-dump.sql`;
}

export const PAGE_SIZE = 100;

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export function hasNextPage(page: number, rowsOnPage: number, total: number | null): boolean {
  if (total !== null) return page * PAGE_SIZE + rowsOnPage < total;
  return rowsOnPage === PAGE_SIZE;
}

// Clicking a header: ascending, descending, then no sort.
export function nextSort(order: SortItem[], column: string): SortItem[] {
  const current = order.find(([c]) => c === column);
  if (!current) return [[column, true]];
  return current[1] ? [[column, false]] : [];
}

export function activeConditions(filters: Filter[], raw: string): number {
  return filters.filter((f) => f.column !== "").length + (raw.trim() !== "" ? 1 : 0);
}

export const HISTORY_MENU_SIZE = 40;

// A history text on one line, cut to 90 characters.
export function historyLine(text: string): string {
  const line = text.replace(/\r\n|\r|\n/g, " ");
  const chars = [...line];
  return chars.length > 90 ? `${chars.slice(0, 90).join("")}…` : line;
}

export function historyMenu(history: string[]): string[] {
  return history.slice(0, HISTORY_MENU_SIZE);
}

export const SHOWN_ROWS = 1000;
export const CUT_LINE = "Showing the first 1000 rows; the statement returned more. Narrow it with WHERE or LIMIT.";

export function shownRows(set: ResultSet): { rows: Cell[][]; cut: boolean } {
  return set.rows.length > SHOWN_ROWS ? { rows: set.rows.slice(0, SHOWN_ROWS), cut: true } : { rows: set.rows, cut: false };
}

// The back end's message when the client's output went past the console's bound: the rows shown
// are those read up to it. Shown beside the set, where the other messages are not.
export function resultCutNotice(result: QueryResult): string | null {
  return result.messages.find((m) => m.startsWith("The result was cut at ")) ?? null;
}

export function affectedText(result: QueryResult): string | null {
  if (result.affected === null || result.error !== null) return null;
  return `${plural(result.affected, "row")} affected`;
}

export function durationText(result: QueryResult): string {
  return `${Math.round(result.duration ?? 0)} ms`;
}

// A rejected run shows as a result with its text as the error.
export function rejectedResult(message: string): QueryResult {
  return { sets: [], affected: null, messages: [], error: message, duration: 0 };
}

// The set shown first: the last one.
export function initialSet(result: QueryResult): number {
  return Math.max(0, result.sets.length - 1);
}

export function sessionEndedNotice(payload: SessionEnded): { text: string; kind: "error" | "info" } {
  const text = `Database session ended. ${payload.hadTransaction ? "The server rolled back the open transaction. " : ""}${payload.reason}`;
  return { text: text.trim(), kind: payload.hadTransaction ? "error" : "info" };
}

// The statement list of an apply confirmation.
export function confirmationText(statements: string[]): string {
  const listed = statements.slice(0, 200).map((s) => `${s};`);
  if (statements.length > 200) listed.push(`… and ${statements.length - 200} more`);
  return listed.join("\n");
}

export const ONE_TRANSACTION = "Runs in one transaction.";

// Why rows of the table cannot be edited here, or null when they can.
export function editBlock(table: Table, structure: Structure | null, structureError: string | null, columns: string[]): string | null {
  if (table.isView) return "This is a view. Rows are shown read-only; change the underlying tables instead.";
  if (structureError !== null) return `The structure could not be read, so rows cannot be edited: ${structureError}`;
  if (structure === null) return "Rows can be edited once the structure is read.";
  if (structure.rowKey === null)
    return "This table has no primary key and no unique key over NOT NULL columns, so one specific row cannot be addressed safely. Editing and deleting rows is disabled; use a SQL tab instead.";
  const missing = structure.rowKey.filter((k) => !columns.includes(k));
  if (missing.length)
    return `The key ${missing.length === 1 ? "column" : "columns"} ${missing.join(", ")} ${missing.length === 1 ? "is" : "are"} not part of the result, so rows cannot be edited.`;
  return null;
}

export function columnType(structure: Structure | null, column: string): string {
  return structure?.columns.find((c) => c.name === column)?.type ?? "";
}

// Edited cells by row index, then by column index.
export type Edits = Map<number, Map<number, Cell>>;

function keyCells(columns: string[], row: Cell[], structure: Structure): [string, string, Cell][] {
  return (structure.rowKey ?? []).map((k) => [k, columnType(structure, k), row[columns.indexOf(k)] ?? null]);
}

// One update per edited row, rows ascending: the edited cells, and the row key with the row's values.
export function updateOps(columns: string[], rows: Cell[][], edits: Edits, structure: Structure): RowOp[] {
  return [...edits.keys()]
    .sort((a, b) => a - b)
    .map((r) => ({
      kind: "update" as const,
      set: [...edits.get(r)!].map(([c, value]): [string, string, Cell] => [columns[c], columnType(structure, columns[c]), value]),
      key: keyCells(columns, rows[r], structure),
    }));
}

export function deleteOps(columns: string[], rows: Cell[][], selected: Iterable<number>, structure: Structure): RowOp[] {
  return [...selected].sort((a, b) => a - b).map((r) => ({ kind: "delete" as const, key: keyCells(columns, rows[r], structure) }));
}

// A new row's column: left on its default, NULL, or a typed value ("" when nothing was typed).
export type NewCell = { mode: "default" } | { mode: "null" } | { mode: "value"; text: string };

export function insertOp(structure: Structure, cells: NewCell[]): RowOp {
  const values: [string, string, Cell][] = [];
  structure.columns.forEach((column, i) => {
    const cell = cells[i] ?? { mode: "default" };
    if (cell.mode === "null") values.push([column.name, column.type, null]);
    else if (cell.mode === "value") values.push([column.name, column.type, cell.text]);
  });
  return { kind: "insert", values };
}

export function indexKind(index: { primary: boolean; unique: boolean }): string {
  return index.primary ? "primary" : index.unique ? "unique" : "index";
}
