import { describe, expect, it } from "vitest";
import type { LiveSession, UserAccount, UserDirectory } from "../../api/users";
import { accountBadges, adminExplanation, idleText, isOwnSession, passwordBadge, shellChoices, visibleAccounts, visibleGroups, visudoLooksFine } from "./users_view";

function account(over: Partial<UserAccount>): UserAccount {
  return {
    name: "u", uid: 1000, gid: 1000, gecos: "", fullName: "", home: "/home/u", shell: "/bin/bash", canLogIn: true,
    primaryGroup: "u", groups: [], password: "set", passwdStatus: "P", accountDisabled: false, keyCount: 0,
    lastLogin: "", lastLoginFrom: "", neverLoggedIn: false, isAdmin: false, adminVia: [], adminGroups: [],
    sudoRules: [], limitedSudo: false, nopasswd: false, processCount: 0, isSystem: false, ...over,
  };
}

const dir: UserDirectory = {
  users: [
    account({ name: "root", uid: 0, isSystem: true, isAdmin: true }),
    account({ name: "daemon", uid: 1, isSystem: true }),
    account({ name: "zed", fullName: "Zed Alpha" }),
    account({ name: "amy" }),
  ],
  groups: [
    { name: "sudo", gid: 27, members: [], primaryOf: [], isSystem: true },
    { name: "adm", gid: 4, members: [], primaryOf: [], isSystem: true },
    { name: "devs", gid: 1001, members: [], primaryOf: [], isSystem: false },
  ],
  uidMin: 1000, gidMin: 1000, adminGroups: ["sudo"], shells: ["/bin/sh", "/bin/bash"], complete: true,
};

describe("users view", () => {
  it("lists root with the people, system accounts last when shown, filtered by name or full name", () => {
    expect(visibleAccounts(dir, "", false).map((a) => a.name)).toEqual(["amy", "zed", "root"]);
    expect(visibleAccounts(dir, "", true).map((a) => a.name)).toEqual(["amy", "zed", "daemon", "root"]);
    expect(visibleAccounts(dir, "ALPHA", false).map((a) => a.name)).toEqual(["zed"]);
  });
  it("keeps admin groups visible among hidden system groups", () => {
    expect(visibleGroups(dir, false).map((g) => g.name)).toEqual(["devs", "sudo"]);
  });
  it("badges", () => {
    const me = { user: "amy", sessionId: "", tty: "", from: "" };
    expect(accountBadges(dir.users[0], me).map((b) => b.text)).toEqual(["admin"]);
    expect(accountBadges(account({ name: "amy", isSystem: true, uid: 5, accountDisabled: true }), me).map((b) => b.text)).toEqual(["you", "disabled", "system"]);
    expect(passwordBadge(account({ password: "locked", keyCount: 1 }))?.text).toBe("key only");
    expect(passwordBadge(account({ password: "locked" }))?.tone).toBe("warn");
    expect(passwordBadge(account({ password: "empty" }))?.tone).toBe("error");
    expect(passwordBadge(account({ password: "unknown" }))).toBeNull();
  });
  it("idle times", () => {
    expect([null, 59, 60, 3599, 3600, 3660, 86400].map(idleText)).toEqual(["—", "active", "1 min", "59 min", "1 h 0 min", "1 h 1 min", "1 d"]);
  });
  it("recognises its own session by id, or by terminal and user", () => {
    const s: LiveSession = { sessionId: "7", user: "amy", tty: "pts/1", from: "", since: "", idleSeconds: null, leader: null, state: "active" };
    expect(isOwnSession(s, { user: "amy", sessionId: "7", tty: "", from: "" })).toBe(true);
    expect(isOwnSession(s, { user: "amy", sessionId: "", tty: "pts/1", from: "" })).toBe(true);
    expect(isOwnSession(s, { user: "bob", sessionId: "", tty: "pts/1", from: "" })).toBe(false);
    expect(isOwnSession({ ...s, sessionId: "" }, { user: "x", sessionId: "", tty: "", from: "" })).toBe(false);
  });
  it("shells, admin texts and the visudo verdict", () => {
    expect(shellChoices(dir, "/bin/zsh")).toEqual(["/bin/sh", "/bin/bash", "/usr/sbin/nologin", "/bin/zsh"]);
    expect(adminExplanation(account({}), dir)).toBe("“Make admin” adds the user to group “sudo”, which sudo allows to run any command.");
    expect(adminExplanation(account({ isAdmin: true, adminGroups: ["sudo", "wheel"] }), dir)).toBe(
      "Granted by membership of group “sudo”, “wheel”. Removing admin removes the user from that group.",
    );
    expect(visudoLooksFine("/etc/sudoers: parsed OK")).toBe(true);
    expect(visudoLooksFine("/etc/sudoers: parsed OK\nsyntax ERROR near line 2")).toBe(false);
  });
});
