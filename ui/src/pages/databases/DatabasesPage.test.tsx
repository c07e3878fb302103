import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DbEngineRecord, DbListing, DetectReply } from "../../api/databases";
import { CLEAR_AFTER_MS, copySecret } from "../../frame/clipboard";
import { subscribeToasts, type Toast } from "../../ipc/toast";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { DatabasesPage, POLL_MS } from "./DatabasesPage";
import { emptyRecord } from "./db_view";
import withoutPackageManager from "../../../../tests/fixtures/databases/detect_reply_without_package_manager.json?raw";

const server = makeServer({ id: "s1" });
const mariadb: DbEngineRecord = {
  ...emptyRecord("mariadb"),
  installed: true,
  version: "10.11.6",
  unit: "mariadb.service",
  active: "active",
  enabled: "enabled",
  isActive: true,
  isEnabled: true,
  listen: ["127.0.0.1:3306"],
  port: 3306,
  listensOnlyLocally: true,
  dataDir: "/var/lib/mysql",
  configFiles: ["/etc/mysql/mariadb.conf.d/50-server.cnf"],
  pkg: "mariadb-server",
  pkgVersion: "1:10.11.6-0+deb12u1",
};
const detectReply = (fields: Partial<DetectReply> = {}, records: DbEngineRecord[] = [mariadb]): DetectReply => ({
  detection: {
    host: { packageManager: "apt", osId: "debian", osLike: "", osVersion: "12", codename: "bookworm", osName: "Debian GNU/Linux 12", arch: "x86_64", initSystem: "systemd" },
    engines: Object.fromEntries(records.map((r) => [r.engine, r])),
    mysqlLeftover: "",
    mysqlLeftoverKind: null,
  },
  canSudo: true,
  signedIn: {},
  installBlockers: {},
  ...fields,
});
const listing: DbListing = {
  databases: [
    { name: "shop", size: 1_500_000, detail: "", owner: "", tables: 4, isSystem: false },
    { name: "mysql", size: 2000, detail: "", owner: "", tables: 31, isSystem: true },
  ],
  users: [
    { name: "shop", scope: "localhost", badges: [], grants: [{ text: "ALL PRIVILEGES ON `shop`.*", revoke: { kind: "mysql", quotedDatabase: "`shop`" } }], isSystem: false },
    { name: "root", scope: "localhost", badges: ["socket"], grants: [], isSystem: true },
  ],
};
const authError = { message: "Access denied for user 'root'@'localhost'", needsAuth: true };

let backend: FakeBackend;
let view: Rendered | null = null;
beforeEach(() => vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] }));
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  backend = installBackend({ db_detect: () => detectReply(), db_load: () => listing, db_generate_password: () => "Gen3rated-Pass", ...answers });
  view = await render(<DatabasesPage server={server} />);
  await flush();
  return view.container;
}

async function tick() {
  await act(async () => {
    vi.advanceTimersByTime(POLL_MS);
  });
  await flush();
}

const dialogs = () => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute("aria-label"));

describe("Databases page", () => {
  it("shows the engine card and the visible databases and users of MariaDB", async () => {
    const root = await open({ db_detect: () => detectReply({}, [{ ...emptyRecord("mysql"), installed: true }, mariadb]) });
    expect(byText(root, '[role="tab"]', "MariaDB")).toBeTruthy();
    expect(backend.sent("db_load")).toEqual([{ id: "s1", engine: "mariadb" }]);
    expect(root.textContent).toContain("mariadb.service");
    expect(root.textContent).toContain("127.0.0.1:3306");
    expect(root.textContent).toContain("shop@localhost");
    expect(root.textContent).toContain("1.5 MB");
    expect(root.textContent).not.toContain("root@localhost");
    await click(root.querySelector('input[type="checkbox"]')!);
    expect(root.textContent).toContain("root");
    expect(root.textContent).toContain("MariaDB only listens on the loopback address");
  });

  it("opens the sign-in dialog once and the polling neither reloads nor opens it again", async () => {
    const root = await open({
      db_load: () => {
        throw authError;
      },
    });
    expect(dialogs()).toEqual(["Sign in to MariaDB"]);
    await click(byText(document.body, "button", "Cancel"));
    expect(dialogs()).toEqual([]);
    expect(root.textContent).toContain("MariaDB needs an administrator sign-in");
    await tick();
    await tick();
    expect(backend.sent("db_detect")).toHaveLength(3);
    expect(backend.sent("db_load")).toHaveLength(1);
    expect(dialogs()).toEqual([]);

    backend.answers.db_load = () => listing;
    backend.answers.db_sign_in = () => null;
    await click(byText(root, "button", "Sign in"));
    const password = document.querySelector<HTMLInputElement>('[role="dialog"] input[type="password"]')!;
    await typeInto(password, "secret");
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Sign in"));
    await flush();
    expect(backend.sent("db_sign_in")).toEqual([{ id: "s1", engine: "mariadb", user: "root", password: "secret" }]);
    expect(dialogs()).toEqual([]);
    expect(root.textContent).toContain("shop@localhost");
  });

  it("pauses the polling while a section dialog is open or the window is hidden, not for a confirmation", async () => {
    const root = await open({});
    await tick();
    expect(backend.sent("db_detect")).toHaveLength(2);
    expect(backend.sent("db_load").length).toBeGreaterThanOrEqual(2);

    await click(byText(root, "button", "Create"));
    expect(dialogs()).toEqual(["Create MariaDB database"]);
    await tick();
    expect(backend.sent("db_detect")).toHaveLength(2);
    await click(byText(document.body, "button", "Cancel"));

    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await tick();
    expect(backend.sent("db_detect")).toHaveLength(2);
    hidden.mockRestore();

    await click(byText(root, "button", "Restart"));
    expect(dialogs()).toEqual(["Restart MariaDB?"]);
    await tick();
    expect(backend.sent("db_detect")).toHaveLength(3);
  });

  it("keeps the old listing without an error when a quiet reload fails", async () => {
    const root = await open({});
    backend.answers.db_load = () => {
      throw "Connection lost";
    };
    await tick();
    expect(root.textContent).toContain("shop@localhost");
    expect(root.textContent).not.toContain("Connection lost");
    await click(root.querySelector('[aria-label="Reload"]')!);
    expect(root.textContent).toContain("Connection lost");
  });

  it("tells a login without sudo what it can still do", async () => {
    const root = await open({ db_detect: () => detectReply({ canSudo: false }), db_load: () => {
      throw authError;
    } });
    expect(byText(root, ".pill", "no sudo").title).toContain("Administrator (sudo) access is not available");
    expect(root.textContent).toContain("databases can still be managed by signing in with a database administrator account.");
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain("Sudo is not available for this SSH login, so sign in with a MariaDB administrator account instead.");
  });

  it("shows Redis's sections and an install panel for a missing engine", async () => {
    const redis: DbEngineRecord = { ...emptyRecord("redis"), installed: true, isActive: true, active: "active", unit: "redis-server.service" };
    const root = await open({ db_detect: () => detectReply({}, [mariadb, redis]) });
    await click(byText(root, '[role="tab"]', "Backups"));
    await click(byText(root, '[role="tab"]', "Redis"));
    expect(byText(root, '[role="tab"]', "Overview").getAttribute("aria-selected")).toBe("true");
    expect(backend.sent("db_load")).toHaveLength(1);
    await click(byText(root, '[role="tab"]', "PostgreSQL"));
    expect(root.textContent).toContain("PostgreSQL is not installed");
    expect(root.textContent).toContain("Install PostgreSQL from Debian GNU/Linux 12's package repositories.");
    byText(root, "button", "Install PostgreSQL");
  });

  it("reports an opened tunnel as done, in the activity log too, and a failed one as an error", async () => {
    const shown: Toast[][] = [];
    const stop = subscribeToasts((t) => shown.push([...t]));
    const root = await open({
      tunnel_open_local: (args) => ({ id: "t", name: args.name, serverId: "s1", kind: "local", localPort: 40123, targetHost: "127.0.0.1", targetPort: args.port, remotePort: 0, autoStart: false }),
      "plugin:clipboard-manager|write_text": () => null,
      activity_record: () => null,
    });
    await click(byText(root, "button", "Open tunnel"));
    await flush();
    const text = "MariaDB tunnel on localhost:40123. Copied: point TablePlus, DBeaver or your app at 127.0.0.1:40123.";
    expect(backend.sent("tunnel_open_local")).toEqual([{ serverId: "s1", name: "MariaDB", port: 3306 }]);
    expect(backend.sent("plugin:clipboard-manager|write_text")).toEqual([{ text: "127.0.0.1:40123" }]);
    expect(shown.at(-1)).toContainEqual(expect.objectContaining({ text, kind: "ok" }));
    expect(backend.sent("activity_record")).toEqual([expect.objectContaining({ title: "Done", detail: text, kind: "success" })]);

    backend.answers.tunnel_open_local = () => {
      throw "Port 3306 is not reachable";
    };
    await click(byText(root, "button", "Open tunnel"));
    await flush();
    stop();
    expect(shown.at(-1)).toContainEqual(expect.objectContaining({ text: "Could not open the tunnel: Port 3306 is not reachable", kind: "error" }));
  });

  it("creates a database with its user and shows the connection details", async () => {
    const root = await open({
      db_create_with_user: (args) => ({ engine: "mariadb", host: "127.0.0.1", port: 3306, database: args.database, user: args.user, password: args.password, localOnly: true, note: "", uri: "mysql://shop2:x@127.0.0.1:3306/shop2" }),
    });
    await click(byText(root, "button", "Database + user"));
    await typeInto(document.querySelector<HTMLInputElement>('input[placeholder="app_production"]')!, "shop2");
    expect(document.querySelector<HTMLInputElement>('input[placeholder="same as the database"]')!.value).toBe("shop2");
    await click(byText(document.body, "button", "Create both"));
    expect(backend.sent("db_create_with_user")).toEqual([{ id: "s1", engine: "mariadb", database: "shop2", user: "shop2", scope: "localhost", password: "Gen3rated-Pass" }]);
    expect(dialogs()).toEqual(["Connection details"]);
    expect(document.querySelector('[aria-label="Password"]')!.textContent).toBe("•".repeat(14));
    expect(document.body.textContent).toContain("MariaDB only listens on the loopback address, so connect from the server itself");
  });

  it("stops copying the database name into the user once the user name was edited", async () => {
    await open({});
    await click(byText(view!.container, "button", "Database + user"));
    const database = document.querySelector<HTMLInputElement>('input[placeholder="app_production"]')!;
    const user = document.querySelector<HTMLInputElement>('input[placeholder="same as the database"]')!;
    await typeInto(database, "blog");
    expect(user.value).toBe("blog");
    await typeInto(user, "writer");
    await typeInto(database, "blog_2");
    expect(user.value).toBe("writer");
  });

  it("keeps a user whose grant failed and says so in the result", async () => {
    const root = await open({
      db_create_user: () => null,
      db_grant: () => {
        throw { message: "ERROR 1044 (42000): Access denied", needsAuth: false };
      },
    });
    await click(byText(root.querySelector(".db-users")!.closest("section")!, "button", "Create"));
    await typeInto(document.querySelector<HTMLInputElement>('input[placeholder="app"]')!, "app");
    const grantTo = [...document.querySelectorAll<HTMLSelectElement>('[role="dialog"] select')][0];
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(grantTo, "shop");
      grantTo.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Create"));
    expect(backend.sent("db_create_user")).toEqual([{ id: "s1", engine: "mariadb", name: "app", scope: "localhost", password: "Gen3rated-Pass" }]);
    expect(backend.sent("db_grant")).toEqual([{ id: "s1", engine: "mariadb", user: "app", scope: "localhost", database: "shop", access: "all" }]);
    expect(dialogs()).toEqual(["User created"]);
    expect(document.body.textContent).toContain("The user was created, but access to shop could not be granted: ERROR 1044 (42000): Access denied");
    expect(document.querySelector('[aria-label="User"]')!.textContent).toBe("app@localhost");
  });

  it("keeps the drop button disabled until the name is typed exactly", async () => {
    const root = await open({ db_drop_database: () => null });
    await click(root.querySelector('[aria-label="More for shop"]')!);
    await click(byText(root, "button", "Drop database…"));
    const drop = byText(document.body, "button", "Drop database") as HTMLButtonElement;
    const input = document.querySelector<HTMLInputElement>('input[placeholder="shop"]')!;
    await typeInto(input, "Shop");
    expect(drop.disabled).toBe(true);
    await typeInto(input, "shop");
    expect(drop.disabled).toBe(false);
    await click(drop);
    expect(backend.sent("db_drop_database")).toEqual([{ id: "s1", engine: "mariadb", name: "shop", force: false }]);
  });
});

describe("engine packages on the page", () => {
  it("uninstalls with the data only after the second question, and never for an unsafe directory", async () => {
    let root = await open({ db_package_task: () => "t1" });
    await click(byText(root, "button", "Uninstall"));
    const box = document.querySelector<HTMLInputElement>('[role="dialog"] input[type="checkbox"]')!;
    expect(box.disabled).toBe(false);
    await click(box);
    await click(byText(document.body, "button", "Uninstall and delete data…"));
    expect(backend.sent("db_package_task")).toEqual([]);
    expect(dialogs()).toEqual(["Permanently delete all MariaDB data?"]);
    await click(byText(document.body, "button", "Delete data and uninstall"));
    expect(backend.sent("db_package_task")).toEqual([{ id: "s1", engine: "mariadb", action: "uninstall", deleteData: true }]);
    view?.unmount();

    root = await open({ db_detect: () => detectReply({}, [{ ...mariadb, dataDir: "/var/lib" }]) });
    await click(byText(root, "button", "Uninstall"));
    expect(document.querySelector<HTMLInputElement>('[role="dialog"] input[type="checkbox"]')!.disabled).toBe(true);
    expect(document.body.textContent).toContain("The data directory could not be determined safely, so Quarn will not delete it.");
  });

  it("offers the update the detection found and the leftover move", async () => {
    const root = await open({
      db_detect: () => ({ ...detectReply({}, [{ ...mariadb, updateVersion: "10.11.19" }]) }),
      db_package_task: () => "t2",
      db_check_updates: () => "1 update available.",
    });
    expect(root.querySelector('[role="tab"] svg')).not.toBeNull();
    await click(byText(root, "button", "Update to 10.11.19"));
    expect(dialogs()).toEqual(["Update MariaDB to 10.11.19?"]);
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Update"));
    expect(backend.sent("db_package_task")).toEqual([{ id: "s1", engine: "mariadb", action: "update", deleteData: false }]);
    await click(byText(root, "button", "Check for updates"));
    expect(backend.sent("db_check_updates")).toEqual([{ id: "s1" }]);
  });

  it("shows why an engine cannot be installed, from the reply of a server without a package manager", async () => {
    const reply = JSON.parse(withoutPackageManager) as DetectReply;
    const root = await open({ db_detect: () => reply });
    await click(byText(root, '[role="tab"]', "MongoDB"));
    expect(root.textContent).toContain("MongoDB is not installed");
    expect(root.querySelector(".db-install .info-box")?.textContent).toBe(
      "No supported package manager (apt, dnf, yum or apk) was found on Debian GNU/Linux 12 (bookworm).",
    );
    expect([...root.querySelectorAll(".db-install button")].map((b) => b.textContent)).toEqual([]);
    // An installed engine keeps its card.
    await click(byText(root, '[role="tab"]', "PostgreSQL"));
    expect(root.textContent).not.toContain("is not installed");
  });

  it("shows the blockers and the leftover of the MySQL tab", async () => {
    const blocked = (engine: "mysql" | "mariadb", text: string): DbEngineRecord => ({ ...emptyRecord(engine), installBlocker: text });
    const reply = detectReply({}, [blocked("mysql", "MySQL cannot be installed over MariaDB's data."), blocked("mariadb", "")]);
    reply.detection.engines.mariadb!.installBlocker = null;
    reply.detection.mysqlLeftover = "/var/lib/mysql";
    reply.detection.mysqlLeftoverKind = "mariadb";
    const root = await open({ db_detect: () => reply, db_set_aside: () => "/var/lib/mysql.quarn-old-20261218-140000" });
    expect(root.textContent).toContain("MySQL / MariaDB is not installed");
    expect(root.textContent).toContain("MySQL cannot be installed over MariaDB's data.");
    byText(root, "button", "Install MariaDB");
    expect(root.textContent).toContain("A MariaDB data directory from an earlier installation still exists at /var/lib/mysql.");
    await click(byText(root, "button", "Move it aside"));
    await click(byText(document.querySelector('[role="dialog"]')!, "button", "Move aside"));
    expect(backend.sent("db_set_aside")).toEqual([{ id: "s1" }]);
  });
});

describe("backups section", () => {
  it("lists the dumps, restores into the database the dump names, and deletes after asking", async () => {
    const withSpace: DbListing = { ...listing, databases: [...listing.databases, { name: "my db", size: 0, detail: "", owner: "", tables: 0, isSystem: false }] };
    const root = await open({
      db_load: () => withSpace,
      db_backups: () => [{ name: "my_db-20261218-141500.sql.gz", size: 1534, modified: 1766067300, database: "my_db" }],
      db_restore: () => "t9",
      db_delete_backup: () => null,
    });
    await click(byText(root, '[role="tab"]', "Backups"));
    expect(backend.sent("db_backups")).toEqual([{ id: "s1", engine: "mariadb" }]);
    expect(root.textContent).toContain("Compressed SQL dumps stored on the server in /var/backups/quarn/mariadb (readable by root only).");
    expect(root.textContent).toContain("1.5 KB");
    await click(byText(root, "button", "Restore"));
    const select = document.querySelector<HTMLSelectElement>('[role="dialog"] select')!;
    expect(select.value).toBe("my db");
    expect([...select.options].map((o) => o.value)).toEqual(["shop", "my db"]);
    await click(byText(document.body, "button", "Restore…"));
    expect(dialogs()).toEqual(["Overwrite “my db” with this backup?"]);
    await click(byText(document.body, "button", "Overwrite and restore"));
    expect(backend.sent("db_restore")).toEqual([{ id: "s1", engine: "mariadb", file: "my_db-20261218-141500.sql.gz", database: "my db" }]);

    await click(root.querySelector('[aria-label="Delete backup my_db-20261218-141500.sql.gz"]')!);
    expect(backend.sent("db_delete_backup")).toEqual([]);
    await click(byText(document.body, "button", "Delete"));
    expect(backend.sent("db_delete_backup")).toEqual([{ id: "s1", engine: "mariadb", file: "my_db-20261218-141500.sql.gz" }]);
    expect(backend.sent("db_backups").length).toBeGreaterThanOrEqual(2);
  });
});

describe("copying a secret", () => {
  it("clears the clipboard a minute later unless something else was copied", async () => {
    // The file's fake intervals give way first: a second install over them would keep their set.
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    let clipboard = "";
    const b = installBackend({
      "plugin:clipboard-manager|write_text": (args) => {
        clipboard = String(args.text);
        return null;
      },
      "plugin:clipboard-manager|read_text": () => clipboard,
    });
    const settle = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve().then(() => new Promise<void>((r) => queueMicrotask(r)));
    };
    await copySecret("s3cret", "Password copied (cleared in a minute)");
    expect(clipboard).toBe("s3cret");
    vi.advanceTimersByTime(CLEAR_AFTER_MS - 1);
    await settle();
    expect(clipboard).toBe("s3cret");
    vi.advanceTimersByTime(1);
    await settle();
    expect(clipboard).toBe("");

    await copySecret("other", "Password copied (cleared in a minute)");
    clipboard = "something the user copied";
    vi.advanceTimersByTime(CLEAR_AFTER_MS);
    await settle();
    expect(clipboard).toBe("something the user copied");
    expect(b.sent("plugin:clipboard-manager|write_text").map((a) => a.text)).toEqual(["s3cret", "", "other"]);
  });
});
