import { describe, expect, it } from "vitest";
import type { DbUser } from "../../../api/dbclient";
import { accountLabel, formAction, grantableDatabases, keptSelection, newForm } from "./user_form";

const app: DbUser = { name: "app", host: "localhost", attributes: "" };
const anyHost: DbUser = { name: "app", host: "%", attributes: "" };
const role: DbUser = { name: "reader", host: null, attributes: "login" };

describe("the Users tab's rules", () => {
  it("shows an account as name@host, a role by its name", () => {
    expect(accountLabel(app)).toBe("app@localhost");
    expect(accountLabel(role)).toBe("reader");
  });

  it("keeps the selected account by its shown form, else takes the first", () => {
    expect(keptSelection([anyHost, app], "app@localhost")).toBe(app);
    expect(keptSelection([anyHost, app], "gone@%")).toBe(anyHost);
    expect(keptSelection([anyHost], null)).toBe(anyHost);
    expect(keptSelection([], "app@localhost")).toBeNull();
  });

  it("offers every database but the two system schemas", () => {
    expect(grantableDatabases(["information_schema", "shop", "performance_schema", "mysql"])).toEqual(["shop", "mysql"]);
    expect(newForm("grant", "mysql", ["information_schema", "shop"]).database).toBe("shop");
    expect(newForm("create", "mysql", []).host).toBe("localhost");
    expect(newForm("create", "postgres", []).host).toBe("");
  });

  it("describes an action only once the form is complete", () => {
    const form = newForm("create", "mysql", []);
    expect(formAction({ ...form, name: "  " , password: "pw" }, null)).toBeNull();
    expect(formAction({ ...form, name: " shop ", password: "" }, null)).toBeNull();
    expect(formAction({ ...form, name: " shop ", host: " 10.% ", password: " pw " }, null)).toEqual({
      kind: "create",
      name: "shop",
      host: "10.%",
      password: " pw ",
    });
    expect(formAction({ ...newForm("password", "mysql", []), password: "" }, app)).toBeNull();
    expect(formAction({ ...newForm("password", "mysql", []), password: "n" }, null)).toBeNull();
    expect(formAction({ ...newForm("password", "mysql", []), password: "n" }, app)).toEqual({ kind: "password", user: app, password: "n" });
    expect(formAction(newForm("grant", "postgres", []), role)).toBeNull();
    expect(formAction(newForm("revoke", "postgres", ["shop"]), role)).toEqual({ kind: "revoke", user: role, database: "shop" });
  });
});
