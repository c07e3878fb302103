// What the Users tab decides without the back end: how an account is shown, which account stays
// selected after a reload, which databases can be granted, and the action a form describes.
import type { DbEngine, DbUser, UserAction } from "../../../api/dbclient";

export function accountLabel(user: DbUser): string {
  return user.host === null ? user.name : `${user.name}@${user.host}`;
}

// The account shown as `selected` before, when it is still listed; else the first.
export function keptSelection(users: DbUser[], selected: string | null): DbUser | null {
  return users.find((u) => accountLabel(u) === selected) ?? users[0] ?? null;
}

export function grantableDatabases(databases: string[]): string[] {
  return databases.filter((d) => d !== "information_schema" && d !== "performance_schema");
}

export type FormKind = "create" | "password" | "grant" | "revoke";

export interface UserForm {
  kind: FormKind;
  name: string;
  host: string;
  password: string;
  database: string;
}

export function newForm(kind: FormKind, engine: DbEngine, databases: string[]): UserForm {
  return { kind, name: "", host: engine === "mysql" ? "localhost" : "", password: "", database: grantableDatabases(databases)[0] ?? "" };
}

// None while the form lacks what its kind needs: a name and a password to create, a password to
// change, a database to grant or revoke, an account for all but create.
export function formAction(form: UserForm, user: DbUser | null): UserAction | null {
  switch (form.kind) {
    case "create": {
      const name = form.name.trim();
      if (name === "" || form.password === "") return null;
      return { kind: "create", name, host: form.host.trim(), password: form.password };
    }
    case "password":
      if (user === null || form.password === "") return null;
      return { kind: "password", user, password: form.password };
    case "grant":
    case "revoke":
      if (user === null || form.database === "") return null;
      return { kind: form.kind, user, database: form.database };
  }
}

export function formTitle(kind: FormKind, user: DbUser | null): string {
  switch (kind) {
    case "create":
      return "Create account";
    case "password":
      return `Change password of ${user ? accountLabel(user) : ""}`;
    case "grant":
      return `Grant privileges to ${user ? accountLabel(user) : ""}`;
    case "revoke":
      return `Revoke privileges from ${user ? accountLabel(user) : ""}`;
  }
}

export function applyLabel(kind: FormKind): string {
  return { create: "Create", password: "Change password", grant: "Grant", revoke: "Revoke" }[kind];
}
