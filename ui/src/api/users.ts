// Wrappers of the users commands: accounts and groups, typed changes, new accounts, sudo rules,
// sessions, authorized keys and failed logins.
import { invoke } from "../ipc";

export type PasswordState = "set" | "locked" | "none" | "empty" | "unknown";

export interface UserAccount {
  name: string;
  uid: number;
  gid: number;
  gecos: string;
  fullName: string;
  home: string;
  shell: string;
  canLogIn: boolean;
  primaryGroup: string;
  groups: string[];
  password: PasswordState;
  passwdStatus: string;
  accountDisabled: boolean;
  keyCount: number;
  lastLogin: string;
  lastLoginFrom: string;
  neverLoggedIn: boolean;
  isAdmin: boolean;
  adminVia: string[];
  adminGroups: string[];
  sudoRules: string[];
  limitedSudo: boolean;
  nopasswd: boolean;
  processCount: number;
  isSystem: boolean;
}

export interface UserGroup {
  name: string;
  gid: number;
  members: string[];
  primaryOf: string[];
  isSystem: boolean;
}

export interface UserDirectory {
  users: UserAccount[];
  groups: UserGroup[];
  uidMin: number;
  gidMin: number;
  adminGroups: string[];
  shells: string[];
  complete: boolean;
}

export interface LoginIdentity {
  user: string;
  sessionId: string;
  tty: string;
  from: string;
}

export interface LiveSession {
  sessionId: string;
  user: string;
  tty: string;
  from: string;
  since: string;
  idleSeconds: number | null;
  leader: number | null;
  state: string;
}

export interface LoginHistoryEntry {
  user: string;
  tty: string;
  from: string;
  start: string;
  end: string;
  duration: string;
}

export interface SessionsReport {
  sessions: LiveSession[];
  history: LoginHistoryEntry[];
  historyNote: string;
  complete: boolean;
}

export interface AuthorizedKeyLine {
  lineNumber: number;
  bits: string;
  fingerprint: string;
  comment: string;
  type: string;
  raw: string;
  valid: boolean;
}

export interface AuthorizedKeysListing {
  file: string;
  keys: AuthorizedKeyLine[];
  complete: boolean;
}

export interface SudoersLine {
  raw: string;
  readable: string;
  kind: "setting" | "include" | "alias" | "rule";
}

export interface SudoersFile {
  path: string;
  name: string;
  mode: string;
  owner: string;
  rules: SudoersLine[];
  ignoredBySudo: boolean;
  managedByQuarn: boolean;
}

export interface SudoersListing {
  files: SudoersFile[];
  check: string;
  complete: boolean;
}

export interface FailedLoginEntry {
  time: number | null;
  user: string;
  userExists: boolean;
  ip: string;
  method: string;
}

export interface Offender {
  ip: string;
  last24h: number;
  last7d: number;
  lastSeen: number | null;
  users: string[];
  banned: boolean;
}

export interface FailedLoginsReport {
  entries: FailedLoginEntry[];
  offenders: Offender[];
  source: string;
  now: number;
  fail2banInstalled: boolean;
  banned: string[];
  complete: boolean;
}

export type Change =
  | { kind: "setFullName"; user: string; fullName: string }
  | { kind: "setShell"; user: string; shell: string }
  | { kind: "setPassword"; user: string; password: string }
  | { kind: "addToGroup"; user: string; group: string }
  | { kind: "removeFromGroup"; user: string; group: string }
  | { kind: "makeAdmin"; user: string }
  | { kind: "removeAdmin"; user: string }
  | { kind: "keyOnly"; user: string; on: boolean }
  | { kind: "account"; user: string; enabled: boolean }
  | { kind: "addKeys"; user: string; pasted: string }
  | { kind: "removeKey"; user: string; raw: string; keyCount: number }
  | { kind: "delete"; user: string; removeHome: boolean; killProcesses: boolean }
  | { kind: "createGroup"; name: string }
  | { kind: "deleteGroup"; name: string }
  | { kind: "endSession"; sessionId: string; tty: string; leader: number | null }
  | { kind: "addNopasswd"; user: string }
  | { kind: "removeNopasswd"; path: string };

export interface NewUser {
  name: string;
  fullName: string;
  shell: string;
  createHome: boolean;
  password: string | null;
  keys: string;
  admin: boolean;
  groups: string[];
}

export const usersApi = {
  load: (id: string) => invoke<{ directory: UserDirectory; me: LoginIdentity }>("users_load", { id }),
  sessions: (id: string) => invoke<SessionsReport>("users_sessions", { id }),
  failed: (id: string) => invoke<FailedLoginsReport>("users_failed", { id }),
  sudo: (id: string) => invoke<SudoersListing>("users_sudo", { id }),
  keys: (id: string, user: string) => invoke<AuthorizedKeysListing>("users_keys", { id, user }),
  processCount: (id: string, user: string) => invoke<number>("users_process_count", { id, user }),
  generatePassword: () => invoke<string>("users_generate_password"),
  change: (id: string, change: Change) => invoke<string>("users_change", { id, change }),
  create: (id: string, user: NewUser) => invoke<{ warnings: string[] }>("users_create", { id, user }),
};
