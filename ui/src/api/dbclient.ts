// Wrappers of the database client's commands ("dbc_") and the records they carry, and the event
// that tells the page a tab's console session has ended.
import { invoke, listen, type UnlistenFn } from "../ipc";

export type DbEngine = "mysql" | "postgres" | "sqlite" | "redis";

// A saved connection; keys the page does not know travel along unchanged.
export interface DbConnection {
  id: string;
  serverId: string;
  engine: DbEngine;
  name: string;
  host: string;
  port: number;
  user: string;
  database: string;
  filePath: string;
  localAdmin: boolean;
  [extra: string]: unknown;
}

export interface DbConnectionItem {
  connection: DbConnection;
  summary: string;
  needsPassword: boolean;
  hasPassword: boolean;
}

export interface DbClientProbeInfo {
  binaries: string[];
  mysqlSocket: string | null;
  postgresPort: number | null;
  redisPing: string | null;
  packageManager: string | null;
}

export interface DbClientTool {
  engine: DbEngine;
  title: string;
  installed: boolean;
  package: string | null;
}

export interface DbClientProbe {
  info: DbClientProbeInfo;
  suggestions: DbConnection[];
  tools: DbClientTool[];
}

// A cell is the value as text, or null for SQL NULL.
export type Cell = string | null;

export interface ResultSet {
  columns: string[];
  rows: Cell[][];
}

export interface QueryResult {
  sets: ResultSet[];
  affected: number | null;
  messages: string[];
  error: string | null;
  duration: number | null;
}

export interface RunReply {
  result: QueryResult;
  history: string[];
  touchesSchema: boolean;
  inTransaction: boolean;
  sessionOpen: boolean;
  sessionDatabase: string;
}

export interface SessionEnded {
  tab: string;
  hadTransaction: boolean;
  reason: string;
}

export interface Table {
  database: string;
  schema: string | null;
  name: string;
  isView: boolean;
  rowEstimate: number | null;
  estimateIsExact: boolean;
  sizeBytes: number | null;
}

export interface Column {
  name: string;
  type: string;
  nullable: boolean;
  defaultValue: string | null;
  key: string;
  extra: string;
}

export interface Index {
  name: string;
  columns: string[];
  unique: boolean;
  primary: boolean;
  plain: boolean;
  detail: string;
}

export interface ForeignKey {
  name: string;
  definition: string;
}

export interface Structure {
  columns: Column[];
  indexes: Index[];
  foreignKeys: ForeignKey[];
  ddl: string;
  ddlError: string | null;
  rowKey: string[] | null;
}

export type FilterOp = "=" | "!=" | "<" | ">" | "LIKE" | "IS NULL" | "IS NOT NULL";

export interface Filter {
  column: string;
  op: FilterOp;
  value: string;
}

// Column and ascending.
export type SortItem = [string, boolean];

export interface PageQuery {
  table: Table;
  structure: Structure | null;
  filters: Filter[];
  raw: string;
  order: SortItem[];
  page: number;
}

export interface PageResult {
  sql: string;
  result: QueryResult;
  total: number | null;
}

// Column name, column type text, value (null for SQL NULL).
export type ColumnValue = [string, string, Cell];

export type RowOp =
  | { kind: "insert"; values: ColumnValue[] }
  | { kind: "update"; set: ColumnValue[]; key: ColumnValue[] }
  | { kind: "delete"; key: ColumnValue[] };

export interface StatementCheck {
  danger: string | null;
  uncommitted: string | null;
}

export interface CsvPlan {
  statements: string[];
  note: string;
}

export interface ImportReply {
  ok: boolean;
  lines: string[];
}

export interface DbUser {
  name: string;
  host: string | null;
  attributes: string;
}

export type UserAction =
  | { kind: "create"; name: string; host: string; password: string }
  | { kind: "password"; user: DbUser; password: string }
  | { kind: "drop"; user: DbUser }
  | { kind: "grant"; user: DbUser; database: string }
  | { kind: "revoke"; user: DbUser; database: string };

export interface RedisCommandCheck {
  blocked: string | null;
  confirm: string | null;
}

export interface RedisConsoleEntry {
  command: string;
  reply: string;
  isError: boolean;
  ms: number;
}

export type RedisReply =
  | { kind: "null" }
  | { kind: "integer"; value: number }
  | { kind: "string"; value: { text: string; valid: boolean } }
  | { kind: "status"; value: string }
  | { kind: "error"; value: string }
  | { kind: "array"; value: RedisReply[] };

export interface RedisInfoSection {
  name: string;
  items: [string, string][];
}

export interface RedisKeyEntry {
  name: string;
  type: string;
  ttl: number;
  bytes: number | null;
  binaryName: boolean;
}

export interface RedisScanPage {
  keys: RedisKeyEntry[];
  next: string;
}

export interface RedisKeyValue {
  type: string;
  ttl: number;
  length: number;
  string: string | null;
  binary: boolean;
  pairs: [string, string][];
  items: string[];
}

export type RedisCommand = string[];

export const SESSION_ENDED_EVENT = "dbc-session-ended";

export function onSessionEnded(handler: (payload: SessionEnded) => void): Promise<UnlistenFn> {
  return listen<SessionEnded>(SESSION_ENDED_EVENT, (e) => handler(e.payload));
}

export const dbclientApi = {
  // Saved connections
  list: (serverId: string) => invoke<DbConnectionItem[]>("dbc_list", { serverId }),
  save: (connection: DbConnection, password: string | null) =>
    invoke<DbConnectionItem>("dbc_save", { connection, password }),
  remove: (id: string) => invoke<null>("dbc_delete", { id }),
  setPassword: (id: string, password: string) => invoke<null>("dbc_set_password", { id, password }),
  test: (connection: DbConnection, password: string | null) => invoke<number>("dbc_test", { connection, password }),
  // Probe and client install
  probe: (serverId: string) => invoke<DbClientProbe>("dbc_probe", { serverId }),
  installClient: (serverId: string, engine: DbEngine) => invoke<string>("dbc_install_client", { serverId, engine }),
  // SQL
  check: (engine: DbEngine, sql: string, keepSession: boolean) =>
    invoke<StatementCheck>("dbc_check", { engine, sql, keepSession }),
  run: (id: string, sql: string, database: string) => invoke<RunReply>("dbc_run", { id, sql, database }),
  apply: (id: string, database: string, statements: string[]) =>
    invoke<null>("dbc_apply", { id, database, statements }),
  sessionRun: (tab: string, id: string, sql: string, database: string) =>
    invoke<RunReply>("dbc_session_run", { tab, id, sql, database }),
  sessionEnd: (tab: string) => invoke<null>("dbc_session_end", { tab }),
  history: (id: string) => invoke<string[]>("dbc_history", { id }),
  historyClear: (id: string) => invoke<null>("dbc_history_clear", { id }),
  // Catalog and table browser
  databases: (id: string) => invoke<string[]>("dbc_databases", { id }),
  tables: (id: string, database: string) => invoke<Table[]>("dbc_tables", { id, database }),
  structure: (id: string, table: Table) => invoke<Structure>("dbc_structure", { id, table }),
  page: (id: string, query: PageQuery, count: boolean) => invoke<PageResult>("dbc_page", { id, query, count }),
  rowSql: (engine: DbEngine, table: Table, ops: RowOp[]) => invoke<string[]>("dbc_row_sql", { engine, table, ops }),
  csvPlan: (engine: DbEngine, table: Table, structure: Structure, path: string) =>
    invoke<CsvPlan>("dbc_csv_plan", { engine, table, structure, path }),
  resultText: (engine: DbEngine, columns: string[], rows: Cell[][], sql: boolean) =>
    invoke<string>("dbc_result_text", { engine, columns, rows, sql }),
  exportRows: (id: string, query: PageQuery, sql: boolean, path: string) =>
    invoke<number>("dbc_export_rows", { id, query, sql, path }),
  // Whole databases
  importFile: (id: string, database: string, path: string) => invoke<ImportReply>("dbc_import", { id, database, path }),
  dump: (id: string, database: string, path: string) => invoke<number>("dbc_dump", { id, database, path }),
  // Accounts
  users: (id: string) => invoke<DbUser[]>("dbc_users", { id }),
  grants: (id: string, user: DbUser) => invoke<string[]>("dbc_grants", { id, user }),
  userSql: (id: string, action: UserAction) => invoke<string>("dbc_user_sql", { id, action }),
  userApply: (id: string, action: UserAction) => invoke<null>("dbc_user_apply", { id, action }),
  // Redis
  redisCheck: (line: string) => invoke<RedisCommandCheck>("dbc_redis_check", { line }),
  redisConsole: (id: string, line: string, dbn: number) =>
    invoke<RedisConsoleEntry>("dbc_redis_console", { id, line, dbn }),
  redisExec: (id: string, commands: RedisCommand[], dbn: number) =>
    invoke<RedisReply[]>("dbc_redis_exec", { id, commands, dbn }),
  redisInfo: (id: string, dbn: number) => invoke<RedisInfoSection[]>("dbc_redis_info", { id, dbn }),
  redisScan: (id: string, cursor: string, pattern: string, dbn: number) =>
    invoke<RedisScanPage>("dbc_redis_scan", { id, cursor, pattern, dbn }),
  redisValue: (id: string, key: string, dbn: number) => invoke<RedisKeyValue>("dbc_redis_value", { id, key, dbn }),
  redisSetString: (id: string, key: string, value: string, ttl: number, dbn: number) =>
    invoke<null>("dbc_redis_set_string", { id, key, value, ttl, dbn }),
  redisMutate: (id: string, commands: RedisCommand[], dbn: number) =>
    invoke<null>("dbc_redis_mutate", { id, commands, dbn }),
};
