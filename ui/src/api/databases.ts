// Wrappers of the database-server commands and the records they answer. Calls whose failure may
// ask for an administrator sign-in turn that structured rejection into a `DbCallError`.
import { invoke } from "../ipc";

export type DbEngine = "mysql" | "mariadb" | "postgres" | "mongo" | "redis";
export type EngineServiceAction = "start" | "stop" | "restart" | "enable" | "disable";
export type AccessScope = "owner" | "all" | "readOnly";
export type PackageAction = "install" | "update" | "uninstall";

export interface DbHost {
  packageManager: string;
  osId: string;
  osLike: string;
  osVersion: string;
  codename: string;
  osName: string;
  arch: string;
  initSystem: string;
}

export interface DbEngineRecord {
  engine: DbEngine;
  installed: boolean;
  versionLine: string;
  bin: string;
  unit: string;
  bootUnit: string;
  active: string;
  enabled: string;
  listen: string[];
  dataDir: string;
  configFiles: string[];
  logFile: string;
  pkg: string;
  pkgVersion: string;
  candidate: string;
  client: string;
  dump: string;
  extras: Record<string, string>;
  version: string;
  port: number;
  listensOnlyLocally: boolean;
  isActive: boolean;
  isEnabled: boolean;
  updateVersion: string | null;
  installBlocker: string | null;
}

export interface DbDetection {
  host: DbHost;
  engines: Partial<Record<DbEngine, DbEngineRecord>>;
  mysqlLeftover: string;
  mysqlLeftoverKind: DbEngine | null;
}

export interface DetectReply {
  detection: DbDetection;
  canSudo: boolean;
  signedIn: Partial<Record<"mysql" | "postgres" | "mongo", string>>;
  // Why an engine the detection did not find cannot be installed; engines that can are absent.
  installBlockers: Partial<Record<DbEngine, string>>;
}

export type RevokeTarget =
  | { kind: "mysql"; quotedDatabase: string }
  | { kind: "postgres"; database: string; isOwner: boolean }
  | { kind: "mongo"; role: string; database: string };

export interface ListedGrant {
  text: string;
  revoke: RevokeTarget | null;
}

export interface ListedDatabase {
  name: string;
  size: number | null;
  detail: string;
  owner: string;
  tables: number | null;
  isSystem: boolean;
}

export interface ListedUser {
  name: string;
  scope: string;
  badges: string[];
  grants: ListedGrant[];
  isSystem: boolean;
}

export interface DbListing {
  databases: ListedDatabase[];
  users: ListedUser[];
}

export interface CharsetList {
  charsets: [string, string][];
  collations: Record<string, string[]>;
}

export interface NewDatabase {
  name: string;
  charset: string;
  collation: string;
  owner: string | null;
  encoding: string | null;
  collection: string;
}

export interface ConnectionDetails {
  engine: DbEngine;
  host: string;
  port: number;
  database: string;
  user: string;
  password: string;
  localOnly: boolean;
  note: string;
  uri: string;
}

export interface DbBackupFile {
  name: string;
  size: number;
  modified: number;
  database: string;
}

export interface RedisKeyspace {
  db: number;
  keys: number;
  expires: number;
}

export interface RedisInfo {
  version: string;
  mode: string;
  role: string;
  uptimeSeconds: number;
  connectedClients: number;
  usedMemory: number;
  peakMemory: number;
  maxMemory: number;
  policy: string;
  opsPerSec: number;
  totalCommands: number;
  lastSave: number | null;
  lastSaveOk: boolean;
  saveInProgress: boolean;
  aofEnabled: boolean;
  keyspace: RedisKeyspace[];
  dir: string;
  dbFilename: string;
  totalKeys: number;
}

export type RedisPasswordChange = { kind: "keep" } | { kind: "clear" } | { kind: "set"; value: string };

// A rejection that says whether an engine administrator has to sign in first.
export class DbCallError extends Error {
  readonly needsAuth: boolean;
  constructor(message: string, needsAuth: boolean) {
    super(message);
    this.name = "DbCallError";
    this.needsAuth = needsAuth;
  }
}

export function needsAuth(error: unknown): boolean {
  return error instanceof DbCallError && error.needsAuth;
}

// Turns the structured rejection {message, needsAuth} into a DbCallError; anything else passes.
export function structured<T>(call: Promise<T>): Promise<T> {
  return call.catch((reason: unknown) => {
    if (reason !== null && typeof reason === "object" && "message" in reason && "needsAuth" in reason) {
      const { message, needsAuth: flag } = reason as { message: unknown; needsAuth: unknown };
      throw new DbCallError(String(message), flag === true);
    }
    throw reason;
  });
}

export const databasesApi = {
  detect: (id: string) => invoke<DetectReply>("db_detect", { id }),
  signIn: (id: string, engine: DbEngine, user: string, password: string) =>
    structured(invoke<null>("db_sign_in", { id, engine, user, password })),
  signOut: (id: string, engine: DbEngine) => invoke<null>("db_sign_out", { id, engine }),
  load: (id: string, engine: DbEngine) => structured(invoke<DbListing>("db_load", { id, engine })),
  createDatabase: (id: string, engine: DbEngine, db: NewDatabase) =>
    structured(invoke<null>("db_create_database", { id, engine, db })),
  dropDatabase: (id: string, engine: DbEngine, name: string, force: boolean) =>
    structured(invoke<null>("db_drop_database", { id, engine, name, force })),
  createUser: (id: string, engine: DbEngine, name: string, scope: string, password: string) =>
    structured(invoke<null>("db_create_user", { id, engine, name, scope, password })),
  changePassword: (id: string, engine: DbEngine, name: string, scope: string, password: string) =>
    structured(invoke<null>("db_change_password", { id, engine, name, scope, password })),
  dropUser: (id: string, engine: DbEngine, name: string, scope: string, databases: string[]) =>
    structured(invoke<null>("db_drop_user", { id, engine, name, scope, databases })),
  grant: (id: string, engine: DbEngine, user: string, scope: string, database: string, access: AccessScope) =>
    structured(invoke<null>("db_grant", { id, engine, user, scope, database, access })),
  revoke: (id: string, engine: DbEngine, user: string, scope: string, target: RevokeTarget) =>
    structured(invoke<null>("db_revoke", { id, engine, user, scope, target })),
  createWithUser: (id: string, engine: DbEngine, database: string, user: string, scope: string, password: string) =>
    structured(invoke<ConnectionDetails>("db_create_with_user", { id, engine, database, user, scope, password })),
  charsets: (id: string, engine: DbEngine) => structured(invoke<CharsetList>("db_charsets", { id, engine })),
  generatePassword: () => invoke<string>("db_generate_password"),
  service: (id: string, engine: DbEngine, action: EngineServiceAction) => invoke<string>("db_service", { id, engine, action }),
  restartVerify: (id: string, engine: DbEngine) => invoke<string>("db_restart_verify", { id, engine }),
  setAside: (id: string) => invoke<string>("db_set_aside", { id }),
  packageTask: (id: string, engine: DbEngine, action: PackageAction, deleteData = false) =>
    invoke<string>("db_package_task", { id, engine, action, deleteData }),
  checkUpdates: (id: string) => invoke<string>("db_check_updates", { id }),
  backup: (id: string, engine: DbEngine, database: string) => invoke<string>("db_backup", { id, engine, database }),
  backups: (id: string, engine: DbEngine) => invoke<DbBackupFile[]>("db_backups", { id, engine }),
  restore: (id: string, engine: DbEngine, file: string, database: string) =>
    invoke<string>("db_restore", { id, engine, file, database }),
  deleteBackup: (id: string, engine: DbEngine, file: string) => invoke<null>("db_delete_backup", { id, engine, file }),
  redis: (id: string) => invoke<RedisInfo>("db_redis", { id }),
  redisFlush: (id: string, db: number | null) => invoke<null>("db_redis_flush", { id, db }),
  redisSave: (id: string) => invoke<RedisInfo>("db_redis_save", { id }),
  redisApply: (id: string, password: RedisPasswordChange, maxMemory: string | null, policy: string | null) =>
    invoke<null>("db_redis_apply", { id, password, maxMemory, policy }),
  configRead: (id: string, engine: DbEngine, path: string) => invoke<string>("db_config_read", { id, engine, path }),
  configSave: (id: string, engine: DbEngine, path: string, text: string) =>
    invoke<string>("db_config_save", { id, engine, path, text }),
  configRestore: (id: string, engine: DbEngine, backup: string, path: string) =>
    invoke<null>("db_config_restore", { id, engine, backup, path }),
};
