import { afterEach, describe, expect, it } from "vitest";
import type { DbConnection, DbUser } from "../../../api/dbclient";
import { byText, click, flush, render, typeInto, type Rendered } from "../../../state/render";
import { installBackend, type Answer, type FakeBackend } from "../../../state/test_backend";
import { UsersTab } from "./UsersTab";

const mysql: DbConnection = {
  id: "c1",
  serverId: "s1",
  engine: "mysql",
  name: "Local MariaDB",
  host: "127.0.0.1",
  port: 3306,
  user: "root",
  database: "",
  filePath: "",
  localAdmin: true,
};
const postgres: DbConnection = { ...mysql, id: "c2", engine: "postgres", port: 5432, user: "postgres" };
const app: DbUser = { name: "app", host: "localhost", attributes: "" };
const shop: DbUser = { name: "shop", host: "%", attributes: "" };

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

async function open(connection: DbConnection, answers: Record<string, Answer>) {
  backend = installBackend(answers);
  view = await render(<UsersTab connection={connection} databases={["information_schema", "shop", "performance_schema"]} />);
  await flush();
  return view.container;
}

const text = (root: HTMLElement) => root.textContent ?? "";
function field(root: HTMLElement, label: string): HTMLInputElement {
  const found = [...root.querySelectorAll<HTMLElement>(".field")].find((f) => f.querySelector(".field-label")?.textContent === label);
  if (!found) throw new Error(`No field ${label}`);
  return found.querySelector("input") as HTMLInputElement;
}

describe("Users tab", () => {
  it("lists the accounts, reads the first one's privileges and keeps the chosen one over a reload", async () => {
    let users = [app, shop];
    const root = await open(mysql, {
      dbc_users: () => users,
      dbc_grants: (args) => ((args.user as DbUser).name === "app" ? ["GRANT USAGE ON *.* TO `app`@`localhost`"] : []),
    });
    expect(backend.sent("dbc_grants")).toEqual([{ id: "c1", user: app }]);
    expect(text(root)).toContain("GRANT USAGE ON *.* TO `app`@`localhost`");
    await click(byText(root, ".dbc-user", "shop@%"));
    await flush();
    expect(backend.sent("dbc_grants").at(-1)).toEqual({ id: "c1", user: shop });
    expect(root.querySelector(".dbc-grants")?.textContent).toBe("(none)");
    users = [{ name: "new", host: "%", attributes: "" }, shop];
    await click(root.querySelector('[aria-label="Reload"]')!);
    await flush();
    expect(root.querySelector(".dbc-user.active")?.textContent).toBe("shop@%");
    expect(text(root)).not.toContain("inherits from PUBLIC");
  });

  it("says what is needed when the accounts cannot be listed", async () => {
    const root = await open(postgres, {
      dbc_users: () => {
        throw "ERROR:  permission denied for table pg_authid";
      },
    });
    expect(text(root)).toContain("ERROR:  permission denied for table pg_authid");
    expect(text(root)).toContain("Listing accounts needs an administrative login. Connect as the server's local admin to manage users.");
  });

  it("shows PostgreSQL's note under a role's privileges", async () => {
    const root = await open(postgres, { dbc_users: () => [{ name: "reader", host: null, attributes: "login" }], dbc_grants: () => ["shop: CONNECT"] });
    expect(text(root)).toContain("reader");
    expect(text(root)).toContain("Privileges include those every role inherits from PUBLIC (CONNECT and TEMPORARY by default).");
  });

  it("previews a complete create form masked, applies it and reloads; a failure keeps the form open", async () => {
    let fail = true;
    const root = await open(mysql, {
      dbc_users: () => [app],
      dbc_grants: () => [],
      dbc_user_sql: () => "CREATE USER 'shop'@'localhost' IDENTIFIED BY '\u2022\u2022\u2022\u2022\u2022\u2022'",
      dbc_user_apply: () => {
        if (fail) throw "ERROR 1396 (HY000): Operation CREATE USER failed";
        return null;
      },
    });
    await click(byText(root, "button", "Create account"));
    expect(field(root, "Connects from").value).toBe("localhost");
    await typeInto(field(root, "Name"), " shop ");
    await flush();
    expect(backend.sent("dbc_user_sql")).toEqual([]);
    await typeInto(field(root, "Password"), "s3cret");
    await flush();
    expect(backend.sent("dbc_user_sql")).toEqual([
      { id: "c1", action: { kind: "create", name: "shop", host: "localhost", password: "s3cret" } },
    ]);
    expect(root.querySelector(".dbc-user-sql")?.textContent).toBe(
      "CREATE USER 'shop'@'localhost' IDENTIFIED BY '\u2022\u2022\u2022\u2022\u2022\u2022';",
    );
    await click(byText(root, ".modal button", "Create"));
    await flush();
    expect(text(root)).toContain("Operation CREATE USER failed");
    expect(root.querySelector('[role="dialog"]')).not.toBeNull();
    fail = false;
    const listed = backend.sent("dbc_users").length;
    await click(byText(root, ".modal button", "Create"));
    await flush();
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(backend.sent("dbc_users").length).toBe(listed + 1);
  });

  it("grants one of the connection's databases, never the system schemas", async () => {
    const root = await open(mysql, { dbc_users: () => [app], dbc_grants: () => [], dbc_user_sql: () => "GRANT ALL PRIVILEGES ON `shop`.* TO 'app'@'localhost'" });
    await click(byText(root, "button", "Grant"));
    await flush();
    const options = [...root.querySelectorAll<HTMLOptionElement>(".modal select option")].map((o) => o.value);
    expect(options).toEqual(["shop"]);
    expect(text(root)).toContain("Gives the account ALL PRIVILEGES on the database.");
    expect(backend.sent("dbc_user_sql")).toEqual([{ id: "c1", action: { kind: "grant", user: app, database: "shop" } }]);
  });

  it("asks before dropping, showing the statement, and keeps the question open when the drop fails", async () => {
    let fail = true;
    const root = await open(mysql, {
      dbc_users: () => [app],
      dbc_grants: () => [],
      dbc_user_sql: () => "DROP USER 'app'@'localhost'",
      dbc_user_apply: () => {
        if (fail) throw "ERROR 1396 (HY000): Operation DROP USER failed";
        return null;
      },
    });
    await click(byText(root, "button", "Drop"));
    await flush();
    expect(backend.sent("dbc_user_sql")).toEqual([{ id: "c1", action: { kind: "drop", user: app } }]);
    expect(root.querySelector(".dbc-user-sql")?.textContent).toBe("DROP USER 'app'@'localhost';");
    expect(text(root)).toContain("The account is removed from the database server. Applications that log in with it stop working.");
    await click(byText(root, ".modal button", "Drop"));
    await flush();
    expect(text(root)).toContain("Operation DROP USER failed");
    fail = false;
    await click(byText(root, ".modal button", "Drop"));
    await flush();
    expect(backend.sent("dbc_user_apply")).toEqual([
      { id: "c1", action: { kind: "drop", user: app } },
      { id: "c1", action: { kind: "drop", user: app } },
    ]);
    expect(root.querySelector('[role="dialog"]')).toBeNull();
  });
});
