// What the Databases page shows, worked out from the detection and the listings: labels, the
// engine behind each tab, visible rows, sizes, and the rules for data directories and dump names.
import type { AccessScope, DbDetection, DbEngine, DbEngineRecord, ListedDatabase, ListedUser } from "../../api/databases";

export type EngineTab = "mysql" | "postgres" | "mongo" | "redis";
export type Section = "data" | "backups" | "config" | "logs";

export const engineTabs: EngineTab[] = ["mysql", "postgres", "mongo", "redis"];

const labels: Record<DbEngine, string> = {
  mysql: "MySQL",
  mariadb: "MariaDB",
  postgres: "PostgreSQL",
  mongo: "MongoDB",
  redis: "Redis",
};

export function engineLabel(engine: DbEngine): string {
  return labels[engine];
}

export const ADMIN_MESSAGE =
  "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the server's local superuser login.";

export function emptyRecord(engine: DbEngine): DbEngineRecord {
  return {
    engine,
    installed: false,
    versionLine: "",
    bin: "",
    unit: "",
    bootUnit: "",
    active: "",
    enabled: "",
    listen: [],
    dataDir: "",
    configFiles: [],
    logFile: "",
    pkg: "",
    pkgVersion: "",
    candidate: "",
    client: "",
    dump: "",
    extras: {},
    version: "",
    port: 0,
    listensOnlyLocally: false,
    isActive: false,
    isEnabled: false,
    updateVersion: null,
    installBlocker: null,
  };
}

export function recordOf(detection: DbDetection | null, engine: DbEngine): DbEngineRecord {
  return detection?.engines[engine] ?? emptyRecord(engine);
}

function installed(detection: DbDetection | null, engine: DbEngine): boolean {
  return detection?.engines[engine]?.installed === true;
}

// The engine a tab manages: the first tab stands for MariaDB unless only MySQL is installed.
export function shownEngine(tab: EngineTab, detection: DbDetection | null): DbEngine {
  if (tab !== "mysql") return tab;
  return installed(detection, "mysql") && !installed(detection, "mariadb") ? "mysql" : "mariadb";
}

// The engines a tab's installation panel offers, in order.
export function tabEngines(tab: EngineTab): DbEngine[] {
  return tab === "mysql" ? ["mariadb", "mysql"] : [tab];
}

export function tabLabel(tab: EngineTab, detection: DbDetection | null): string {
  if (tab !== "mysql") return labels[tab];
  if (installed(detection, "mariadb")) return "MariaDB";
  if (installed(detection, "mysql")) return "MySQL";
  return "MySQL / MariaDB";
}

// The record behind a tab's dot and update mark: MariaDB's for the first tab when installed.
export function tabRecord(tab: EngineTab, detection: DbDetection | null): DbEngineRecord | null {
  const engine = tab === "mysql" ? (installed(detection, "mariadb") ? "mariadb" : "mysql") : tab;
  return installed(detection, engine) ? recordOf(detection, engine) : null;
}

// The key under which the detection reply names a signed-in administrator.
export function signInKey(engine: DbEngine): "mysql" | "postgres" | "mongo" | null {
  if (engine === "mysql" || engine === "mariadb") return "mysql";
  if (engine === "postgres" || engine === "mongo") return engine;
  return null;
}

// Whether the page loads a listing for the engine at all.
export function listable(detection: DbDetection | null, engine: DbEngine): boolean {
  if (!detection || engine === "redis") return false;
  const record = recordOf(detection, engine);
  if (!record.installed || !record.isActive) return false;
  return engine !== "mongo" || record.client !== "";
}

// Decimal units: "0 B", bytes without decimals, then one decimal up to PB.
export function formatSize(bytes: number): string {
  if (bytes < 1000) return `${Math.max(0, Math.round(bytes))} B`;
  const units = ["KB", "MB", "GB", "TB", "PB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

const byName = <T extends { name: string }>(a: T, b: T) => a.name.localeCompare(b.name);

export function visibleDatabases(databases: ListedDatabase[], showSystem: boolean): ListedDatabase[] {
  return databases.filter((d) => showSystem || !d.isSystem).sort(byName);
}

export function visibleUsers(users: ListedUser[], showSystem: boolean): ListedUser[] {
  return users.filter((u) => showSystem || !u.isSystem).sort(byName);
}

// Databases the user dialogs, the backups list and the restore target offer.
export function offeredDatabases(databases: ListedDatabase[], showSystem: boolean): string[] {
  return visibleDatabases(databases, showSystem)
    .map((d) => d.name)
    .filter((n) => n !== "template0");
}

export function userDisplay(user: { name: string; scope: string }): string {
  return user.scope ? `${user.name}@${user.scope}` : user.name;
}

// The scope sent with a new user: the host for MySQL and MariaDB, admin for MongoDB.
export function userScope(engine: DbEngine, host: string): string {
  if (engine === "mysql" || engine === "mariadb") return host;
  return engine === "mongo" ? "admin" : "";
}

export function isMysqlFamily(engine: DbEngine): boolean {
  return engine === "mysql" || engine === "mariadb";
}

export function accessOptions(engine: DbEngine): [AccessScope, string][] {
  if (isMysqlFamily(engine))
    return [
      ["all", "All privileges on the database"],
      ["readOnly", "Read-only (SELECT, SHOW VIEW)"],
    ];
  if (engine === "postgres")
    return [
      ["all", "Full access (connect, create, all on public schema)"],
      ["readOnly", "Read-only (connect, SELECT on public schema)"],
      ["owner", "Owner of the database"],
    ];
  return [
    ["all", "readWrite"],
    ["readOnly", "read"],
    ["owner", "dbOwner"],
  ];
}

export function accessDescription(engine: DbEngine, access: AccessScope): string {
  if (isMysqlFamily(engine))
    return access === "readOnly"
      ? "GRANT SELECT, SHOW VIEW ON db.* — can read every table but change nothing."
      : "GRANT ALL PRIVILEGES ON db.* — full control of every table in this database, nothing outside it.";
  if (engine === "postgres") {
    if (access === "owner") return "ALTER DATABASE … OWNER TO — the role owns the database (the previous owner loses ownership).";
    if (access === "readOnly")
      return "CONNECT on the database, USAGE on the public schema, SELECT on its existing tables and sequences, and default SELECT on tables created later by the owner or administrator.";
    return "CONNECT, CREATE and TEMPORARY on the database, all privileges on the public schema and its existing tables, sequences and functions, and default privileges for objects created later by the owner or administrator.";
  }
  if (access === "owner") return "The dbOwner role: readWrite plus user and administration rights on this database.";
  return access === "readOnly" ? "The read role on this database." : "The readWrite role on this database.";
}

// PostgreSQL 13 and later can drop a database WITH (FORCE).
export function canForceDrop(engine: DbEngine, version: string): boolean {
  if (engine !== "postgres") return false;
  const major = /^(\d+)/.exec(version);
  return major !== null && Number(major[1]) >= 13;
}

export function signInExplanation(engine: DbEngine, canSudo: boolean): string {
  const label = labels[engine];
  if (!canSudo && engine !== "mongo")
    return `Quarn normally manages ${label} through the server's local superuser login, which needs sudo. Sudo is not available for this SSH login, so sign in with a ${label} administrator account instead.`;
  if (isMysqlFamily(engine))
    return `${label} refused the local root login over the unix socket (root has a password, or socket authentication is turned off), or you chose to use another account. Enter an administrator account to continue.`;
  if (engine === "postgres")
    return "PostgreSQL refused the local login as the postgres system user, or you chose to use another account. Enter a superuser role and its password (connects to 127.0.0.1).";
  return "MongoDB has access control enabled. Enter a user from the admin database that can manage users and databases (for example one with the root role).";
}

export function defaultAdmin(engine: DbEngine): string {
  if (isMysqlFamily(engine)) return "root";
  return engine === "postgres" ? "postgres" : "admin";
}

// Whether the front end offers to delete a data directory with the engine.
export function isSafeDataDir(path: string): boolean {
  if (!path.startsWith("/") || path.includes("..") || path.includes("\n")) return false;
  // A "." piece names the same folder again, so it must not count towards the depth.
  const parts = path.split("/").filter((p) => p !== "" && p !== ".");
  if (parts.length < 3) return false;
  if (!["var", "srv", "opt", "data", "mnt", "home", "usr"].includes(parts[0])) return false;
  if (["bin", "sbin", "share", "include"].includes(parts[1])) return false;
  return parts[0] !== "usr" || parts[1] === "local";
}

// The database part of a dump's name as the dump command writes it: one "_" per character, also
// for one outside the Basic Multilingual Plane.
export function dumpName(database: string): string {
  const plain = database.replace(/[^A-Za-z0-9_.-]/gu, "_").replace(/^[.-]+/, "");
  return (plain === "" ? "database" : plain).slice(0, 80);
}

// The dot colour of an engine: green when active, red when failed, amber otherwise.
export function stateTone(record: DbEngineRecord): "ok" | "error" | "warn" {
  if (record.isActive) return "ok";
  return record.active === "failed" ? "error" : "warn";
}

// The notes under an engine card, in order, with their tone.
export function engineNotes(record: DbEngineRecord): { text: string; tone: "info" | "warn" | "alarm" }[] {
  const label = labels[record.engine];
  const notes: { text: string; tone: "info" | "warn" | "alarm" }[] = [];
  if (isMysqlFamily(record.engine)) {
    const other = record.engine === "mariadb" ? "MySQL" : "MariaDB";
    notes.push({
      text: `${label} is installed, so ${other} is not offered: both provide the same service, port 3306 and data directory (${record.dataDir || "/var/lib/mysql"}) and cannot be installed side by side. To switch, back up your databases, uninstall ${label} with its data, then install ${other}.`,
      tone: "info",
    });
  }
  const clusters = Number(record.extras.clusters ?? "0");
  if (record.engine === "postgres" && clusters > 1)
    notes.push({ text: `This server has ${clusters} PostgreSQL clusters. Quarn manages the first one (${record.extras.cluster ?? ""}).`, tone: "info" });
  if (record.engine === "mongo" && record.extras.auth !== "enabled")
    notes.push({
      text: `Access control is disabled (security.authorization is not enabled in ${record.configFiles[0] ?? "mongod.conf"}), so anyone who can reach the port can read and write without a password. Create an admin user, then enable it in the Config tab.`,
      tone: "warn",
    });
  if (record.engine === "mongo" && record.client === "")
    notes.push({ text: "mongosh is not installed, so databases and users cannot be listed. Install the mongodb-mongosh package.", tone: "warn" });
  if (record.engine === "redis" && record.listen.length > 0 && !record.listensOnlyLocally && record.extras.haspass !== "1")
    notes.push({
      text: "Redis is reachable from other machines and has no password. Set one in Security & memory or bind it to 127.0.0.1.",
      tone: "alarm",
    });
  if (record.engine !== "redis" && record.isActive && record.listensOnlyLocally)
    notes.push({ text: `${label} only listens on the loopback address; apps on other machines reach it through an SSH tunnel.`, tone: "info" });
  return notes;
}

export function listeningText(record: DbEngineRecord): string {
  if (record.listen.length > 0) return record.listen.join(", ");
  return record.isActive ? "no TCP listener (socket only)" : "not running";
}

export function installDescription(tab: EngineTab, os: string): string {
  switch (tab) {
    case "mysql":
      return `Install MariaDB or MySQL from ${os}'s package repositories. They are drop-in alternatives that use the same port and data directory, so only one of them can be installed.`;
    case "postgres":
      return `Install PostgreSQL from ${os}'s package repositories. The service is started and enabled on boot.`;
    case "mongo":
      return `Install MongoDB Community 8.0 from MongoDB's official repository for ${os}. If MongoDB does not publish packages for this release, the installer says so and changes nothing.`;
    case "redis":
      return `Install Redis, the in-memory store used for caching, sessions and queues, from ${os}'s package repositories. Where the distribution ships Valkey (the open-source fork) instead, that is installed.`;
  }
}

export function leftoverText(path: string, kind: DbEngine | null): string {
  if (kind === "mysql" || kind === "mariadb") {
    const label = labels[kind];
    const other = kind === "mariadb" ? "MySQL" : "MariaDB";
    return `A ${label} data directory from an earlier installation still exists at ${path}. Installing ${label} again reuses it and brings its databases back. ${other} cannot read these files and refuses to install on top of them: move the directory aside first if you want ${other}.`;
  }
  return `A data directory from an earlier MySQL or MariaDB installation still exists at ${path}. The two products cannot read each other's files; move it aside before installing a different product.`;
}
