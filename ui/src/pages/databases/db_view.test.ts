import { describe, expect, it } from "vitest";
import type { DbDetection, DbEngineRecord } from "../../api/databases";
import { canForceDrop, dumpName, emptyRecord, engineNotes, formatSize, isSafeDataDir, offeredDatabases, shownEngine, signInExplanation, tabLabel, visibleUsers } from "./db_view";

const record = (fields: Partial<DbEngineRecord>): DbEngineRecord => ({ ...emptyRecord(fields.engine ?? "mariadb"), installed: true, ...fields });
const detection = (...records: DbEngineRecord[]): DbDetection => ({
  host: { packageManager: "apt", osId: "debian", osLike: "", osVersion: "12", codename: "bookworm", osName: "Debian GNU/Linux 12", arch: "x86_64", initSystem: "systemd" },
  engines: Object.fromEntries(records.map((r) => [r.engine, r])),
  mysqlLeftover: "",
  mysqlLeftoverKind: null,
});

describe("database page rules", () => {
  it("manages MariaDB on the first tab unless only MySQL is installed", () => {
    const both = detection(record({ engine: "mysql" }), record({ engine: "mariadb" }));
    expect(shownEngine("mysql", both)).toBe("mariadb");
    expect(tabLabel("mysql", both)).toBe("MariaDB");
    const mysqlOnly = detection(record({ engine: "mysql" }), { ...emptyRecord("mariadb") });
    expect(shownEngine("mysql", mysqlOnly)).toBe("mysql");
    expect(tabLabel("mysql", mysqlOnly)).toBe("MySQL");
    expect(tabLabel("mysql", detection())).toBe("MySQL / MariaDB");
    expect(shownEngine("redis", both)).toBe("redis");
  });

  it("offers data deletion only for directories that are safe to delete", () => {
    const cases: [string, boolean][] = [
      ["/var/lib/mysql", true],
      ["/var/lib/postgresql/15/main", true],
      ["/usr/local/pgsql/data", true],
      ["/var/lib", false],
      ["/usr/lib/x", false],
      ["/usr/share/x", false],
      ["/opt", false],
      ["/etc/mysql/data", false],
      ["var/lib/mysql", false],
      ["/var/lib/../../etc", false],
      ["/var/lib/my\nsql", false],
      ["/srv/bin/db", false],
      ["/var/./lib", false],
      ["/var/lib/./mysql", true],
      ["", false],
    ];
    for (const [path, safe] of cases) expect([path, isSafeDataDir(path)]).toEqual([path, safe]);
  });

  it("writes sizes in decimal units", () => {
    const cases: [number, string][] = [
      [0, "0 B"],
      [999, "999 B"],
      [1000, "1.0 KB"],
      [1_536_000, "1.5 MB"],
      [2e12, "2.0 TB"],
      [3e18, "3000.0 PB"],
    ];
    for (const [bytes, text] of cases) expect(formatSize(bytes)).toBe(text);
  });

  it("names dumps the way the dump command does", () => {
    expect(dumpName("my db")).toBe("my_db");
    expect(dumpName("..-x/y")).toBe("x_y");
    expect(dumpName("...")).toBe("database");
    expect(dumpName("é")).toBe("_");
    expect(dumpName("shop🛒")).toBe("shop_");
    expect(dumpName("a".repeat(100))).toHaveLength(80);
  });

  it("hides system rows and template0 from the offered databases, sorted by name", () => {
    const dbs = [
      { name: "zeta", size: null, detail: "", owner: "", tables: null, isSystem: false },
      { name: "template0", size: null, detail: "", owner: "", tables: null, isSystem: true },
      { name: "alpha", size: null, detail: "", owner: "", tables: null, isSystem: false },
      { name: "postgres", size: null, detail: "", owner: "", tables: null, isSystem: true },
    ];
    expect(offeredDatabases(dbs, false)).toEqual(["alpha", "zeta"]);
    expect(offeredDatabases(dbs, true)).toEqual(["alpha", "postgres", "zeta"]);
    const users = [
      { name: "b", scope: "", badges: [], grants: [], isSystem: false },
      { name: "root", scope: "localhost", badges: [], grants: [], isSystem: true },
    ];
    expect(visibleUsers(users, false).map((u) => u.name)).toEqual(["b"]);
  });

  it("offers WITH FORCE from PostgreSQL 13 on", () => {
    expect(canForceDrop("postgres", "12.18")).toBe(false);
    expect(canForceDrop("postgres", "13.0")).toBe(true);
    expect(canForceDrop("postgres", "15.20")).toBe(true);
    expect(canForceDrop("mariadb", "15")).toBe(false);
  });

  it("asks a login without sudo for an administrator, MongoDB keeping its own text", () => {
    expect(signInExplanation("mariadb", false)).toContain("Sudo is not available for this SSH login, so sign in with a MariaDB administrator account");
    expect(signInExplanation("mariadb", true)).toContain("MariaDB refused the local root login");
    expect(signInExplanation("mongo", false)).toContain("MongoDB has access control enabled.");
  });

  it("raises the notes of the card in order", () => {
    const redis = engineNotes(record({ engine: "redis", listen: ["0.0.0.0:6379"], extras: { haspass: "0" } }));
    expect(redis.map((n) => n.tone)).toEqual(["alarm"]);
    expect(engineNotes(record({ engine: "redis", listen: ["127.0.0.1:6379"], listensOnlyLocally: true, extras: {} }))).toEqual([]);
    const mariadb = engineNotes(record({ engine: "mariadb", isActive: true, listensOnlyLocally: true }));
    expect(mariadb.map((n) => n.text.slice(0, 30))).toEqual(["MariaDB is installed, so MySQL", "MariaDB only listens on the lo"]);
    expect(mariadb[0].text).toContain("(/var/lib/mysql)");
    const mongo = engineNotes(record({ engine: "mongo", extras: { auth: "disabled" }, configFiles: ["/etc/mongod.conf"] }));
    expect(mongo.map((n) => n.tone)).toEqual(["warn", "warn"]);
    expect(mongo[0].text).toContain("enabled in /etc/mongod.conf)");
  });
});
