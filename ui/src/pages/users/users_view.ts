// What the Users page derives from the directory: which accounts and groups are listed and in
// which order, the badges, idle times and the own session.
import type { LiveSession, LoginIdentity, UserAccount, UserDirectory, UserGroup } from "../../api/users";

export function visibleAccounts(dir: UserDirectory, filter: string, showSystem: boolean): UserAccount[] {
  const f = filter.toLowerCase();
  return dir.users
    .filter((a) => (showSystem || !a.isSystem || a.uid === 0) && (!f || a.name.includes(f) || a.fullName.toLowerCase().includes(f)))
    .sort((a, b) => Number(a.isSystem) - Number(b.isSystem) || a.name.localeCompare(b.name));
}

export function visibleGroups(dir: UserDirectory, showSystem: boolean): UserGroup[] {
  return dir.groups.filter((g) => showSystem || !g.isSystem || dir.adminGroups.includes(g.name)).sort((a, b) => a.name.localeCompare(b.name));
}

export interface Badge {
  text: string;
  tone: "" | "warn" | "error" | "info";
}

export function accountBadges(a: UserAccount, me: LoginIdentity): Badge[] {
  const out: Badge[] = [];
  if (a.name === me.user) out.push({ text: "you", tone: "info" });
  if (a.isAdmin) out.push({ text: "admin", tone: "" });
  if (a.limitedSudo) out.push({ text: "limited sudo", tone: "" });
  if (a.accountDisabled) out.push({ text: "disabled", tone: "warn" });
  if (a.isSystem && a.uid !== 0) out.push({ text: "system", tone: "" });
  return out;
}

export function passwordBadge(a: UserAccount): Badge | null {
  switch (a.password) {
    case "set":
      return { text: "password", tone: "" };
    case "locked":
      return a.keyCount > 0 ? { text: "key only", tone: "" } : { text: "password locked", tone: "warn" };
    case "none":
      return { text: "no password", tone: "" };
    case "empty":
      return { text: "EMPTY password", tone: "error" };
    default:
      return null;
  }
}

export function idleText(seconds: number | null): string {
  if (seconds === null) return "—";
  if (seconds < 60) return "active";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`;
  return `${Math.floor(seconds / 86400)} d`;
}

export function isOwnSession(s: LiveSession, me: LoginIdentity): boolean {
  return (me.sessionId !== "" && me.sessionId === s.sessionId) || (me.tty !== "" && me.tty === s.tty && me.user === s.user);
}

export function endSessionMessage(s: LiveSession, own: boolean): string {
  if (own) return "This is the session Quarn itself is using. Ending it closes this app's connection; you will need to reconnect.";
  return `${s.user}${s.tty ? ` on ${s.tty}` : ""}${s.from ? ` from ${s.from}` : ""} is disconnected. Unsaved work in that session is lost.`;
}

export function shellChoices(dir: UserDirectory, current: string): string[] {
  const out: string[] = [];
  for (const s of [...dir.shells, "/usr/sbin/nologin", current]) if (s && !out.includes(s)) out.push(s);
  return out;
}

// The create dialog's choice of shells and the one preselected, which is always among them: with
// no shells listed on the server, "/bin/sh" heads the list.
export function createShells(shells: string[]): { choices: string[]; initial: string } {
  const initial = shells.includes("/bin/bash") ? "/bin/bash" : (shells[0] ?? "/bin/sh");
  const choices = shells.includes(initial) ? [...shells] : [initial, ...shells];
  if (!choices.includes("/usr/sbin/nologin")) choices.push("/usr/sbin/nologin");
  return { choices, initial };
}

export function adminExplanation(a: UserAccount, dir: UserDirectory): string {
  if (a.uid === 0) return "root always has full rights.";
  if (a.isAdmin && a.adminGroups.length > 0)
    return `Granted by membership of group ${a.adminGroups.map((g) => `“${g}”`).join(", ")}. Removing admin removes the user from that group.`;
  if (a.isAdmin) return "Granted by a sudoers rule for this user, not by a group. Review it under “Sudo rules”.";
  if (dir.adminGroups.length > 0) return `“Make admin” adds the user to group “${dir.adminGroups[0]}”, which sudo allows to run any command.`;
  return "This server has no sudo, wheel or admin group that sudo recognises.";
}

export function visudoLooksFine(check: string): boolean {
  return check.includes("parsed OK") && !check.toLowerCase().includes("error");
}

export function processesText(name: string, n: number): string {
  return `${name} has ${n} running process${n === 1 ? "" : "es"}. End them first (kill -9), including any open sessions`;
}
