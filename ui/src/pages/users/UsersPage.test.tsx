import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Server } from "../../api/servers";
import type { UserAccount, UserDirectory } from "../../api/users";
import { byText, click, flush, render, typeInto, byPlaceholder, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { UsersPage } from "./UsersPage";

function account(over: Partial<UserAccount>): UserAccount {
  return {
    name: "u", uid: 1000, gid: 1000, gecos: "", fullName: "", home: "/home/u", shell: "/bin/bash", canLogIn: true,
    primaryGroup: "u", groups: [], password: "set", passwdStatus: "P", accountDisabled: false, keyCount: 0,
    lastLogin: "", lastLoginFrom: "", neverLoggedIn: false, isAdmin: false, adminVia: [], adminGroups: [],
    sudoRules: [], limitedSudo: false, nopasswd: false, processCount: 0, isSystem: false, ...over,
  };
}

const server = { id: "s1", name: "web", username: "deploy" } as Server;
let dir: UserDirectory;
let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  dir = {
    users: [account({ name: "root", uid: 0, isSystem: true, isAdmin: true }), account({ name: "deploy", isAdmin: true, adminGroups: ["sudo"] }), account({ name: "bob", uid: 1001, processCount: 2 })],
    groups: [{ name: "sudo", gid: 27, members: ["deploy"], primaryOf: [], isSystem: true }],
    uidMin: 1000, gidMin: 1000, adminGroups: ["sudo"], shells: ["/bin/sh", "/bin/bash"], complete: true,
  };
  backend = installBackend({
    users_load: () => ({ directory: dir, me: { user: "deploy", sessionId: "", tty: "", from: "" } }),
    users_keys: () => ({ file: "/home/bob/.ssh/authorized_keys", keys: [], complete: true }),
    users_process_count: () => 2,
    users_generate_password: () => "Generated-Password-1",
    users_change: () => {
      throw "bob no longer exists";
    },
    users_create: () => ({ warnings: ["SSH keys were not added because no home folder was created."] }),
  });
  view = await render(<UsersPage server={server} />);
  await flush();
});

afterEach(() => view.unmount());

const row = (name: string) => [...view.container.querySelectorAll("tbody tr")].find((r) => r.querySelector("b")?.textContent === name)!;

describe("users page", () => {
  it("lists accounts with the own one marked, and root among them", () => {
    const rows = [...view.container.querySelectorAll("tbody tr")].map((r) => r.textContent);
    expect(rows[0]).toContain("bob");
    expect(rows[1]).toContain("deploy");
    expect(rows[1]).toContain("you");
    expect(rows[2]).toContain("root");
  });

  it("a failed change still reloads the directory", async () => {
    await click(row("bob"));
    await flush();
    const loads = backend.sent("users_load").length;
    await typeInto(byPlaceholder(document.body, "New password"), "secret");
    await click(byText(document.body, "button", "Set password"));
    await flush();
    expect(backend.sent("users_change")).toEqual([{ id: "s1", change: { kind: "setPassword", user: "bob", password: "secret" } }]);
    expect(backend.sent("users_load").length).toBe(loads + 1);
    expect(document.body.textContent).toContain("bob no longer exists");
  });

  it("deleting a user with running processes waits for the kill box", async () => {
    await click(row("bob"));
    await flush();
    await click(byText(document.body, "button", "Delete user"));
    await flush();
    const confirmButton = [...document.querySelectorAll(".modal-foot button")].find((b) => b.textContent === "Delete user") as HTMLButtonElement;
    expect(confirmButton.disabled).toBe(true);
    expect(document.body.textContent).toContain("bob has 2 running processes. End them first (kill -9), including any open sessions");
  });

  it("the own account has no delete section", async () => {
    await click(row("deploy"));
    await flush();
    expect(document.body.textContent).toContain("This is the account this connection uses.");
    expect([...document.querySelectorAll("button")].some((b) => b.textContent === "Delete user")).toBe(false);
  });

  it("creates a user and shows its warnings", async () => {
    await click(byText(view.container, "button", "Create user"));
    await flush();
    await typeInto(byPlaceholder(document.body, "deploy"), " carol ");
    const create = [...document.querySelectorAll(".modal-foot button")].find((b) => b.textContent?.includes("Create user")) as HTMLButtonElement;
    await click(create);
    await flush();
    expect(backend.sent("users_create")[0]).toEqual({
      id: "s1",
      user: { name: "carol", fullName: "", shell: "/bin/bash", createHome: true, password: "Generated-Password-1", keys: "", admin: false, groups: [] },
    });
    expect(document.body.textContent).toContain("carol was created");
    expect(document.body.textContent).toContain("SSH keys were not added because no home folder was created.");
  });

  it("shows the shell it sends when the server lists no shells", async () => {
    dir.shells = [];
    view.unmount();
    view = await render(<UsersPage server={server} />);
    await flush();
    await click(byText(view.container, "button", "Create user"));
    await flush();
    const select = [...document.querySelectorAll<HTMLSelectElement>(".modal select")].find((s) => s.closest("label")?.textContent?.startsWith("Shell"))!;
    expect([...select.options].map((o) => o.value)).toEqual(["/bin/sh", "/usr/sbin/nologin"]);
    await typeInto(byPlaceholder(document.body, "deploy"), "carol");
    await click([...document.querySelectorAll(".modal-foot button")].find((b) => b.textContent?.includes("Create user"))!);
    await flush();
    expect((backend.sent("users_create")[0].user as { shell: string }).shell).toBe(select.value);
    expect(select.value).toBe("/bin/sh");
  });
});
