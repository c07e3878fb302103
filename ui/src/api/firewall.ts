// Wrappers of the firewall and fail2ban commands and the records they answer.
import { invoke } from "../ipc";

export type UfwPolicy = "allow" | "deny" | "reject" | "disabled";
export type RuleAction = "allow" | "deny" | "reject" | "limit";
export type RuleDirection = "in" | "out" | "fwd";
export type RuleFamily = "v4" | "v6" | "both";

export interface FirewallRule {
  action: RuleAction;
  direction: RuleDirection;
  proto: string;
  toAddr: string;
  toPorts: string;
  fromAddr: string;
  fromPorts: string;
  toApp: string | null;
  fromApp: string | null;
  ifaceIn: string | null;
  ifaceOut: string | null;
  logging: string;
  comment: string;
  family: RuleFamily;
  number: number | null;
  displayTo: string;
  displayFrom: string;
  exact: boolean;
}

export interface UfwStatus {
  active: boolean;
  incoming: UfwPolicy;
  outgoing: UfwPolicy;
  routed: UfwPolicy;
  logging: string;
  policiesKnown: boolean;
}

export interface FirewalldZone {
  name: string;
  active: boolean;
  isDefault: boolean;
  target: string;
  interfaces: string[];
  sources: string[];
  services: string[];
  ports: string[];
  richRules: string[];
}

export interface FirewallStatus {
  tools: string[];
  sshdPorts: number[];
  hasUfw: boolean;
  ufwError: string | null;
  status: UfwStatus;
  rules: FirewallRule[];
  apps: string[];
  appPorts: { name: string; ports: string[] }[];
  hasFirewalld: boolean;
  firewalldRunning: boolean;
  firewalldEnabled: boolean;
  defaultZone: string;
  zones: FirewalldZone[];
  permanentZones: FirewalldZone[];
  firewalldServices: string[];
  firewalldSshPorts: number[];
  complete: boolean;
}

export interface SessionPath {
  clientIp: string;
  serverIp: string;
  port: number;
  iface: string | null;
}

export interface RulePair {
  id: string;
  primary: FirewallRule;
  twin: FirewallRule | null;
  description: string;
  technical: string;
  addCommand: string;
  deleteCommand: string;
  touchesSsh: boolean;
}

export interface FirewallView {
  snapshot: FirewallStatus;
  session: SessionPath | null;
  backend: "ufw" | "firewalld" | "none";
  sshPort: number;
  sshPorts: number[];
  verdict: { allowed: boolean; reason: string };
  sshOpenToAll: boolean;
  httpOpen: boolean;
  httpsOpen: boolean;
  pairs: RulePair[];
  sessionZone: string | null;
  firewalldSshAllowed: boolean;
  firewalldSshPermanent: boolean;
}

export interface FirewalldItem {
  kind: "service" | "port";
  value: string;
}

export type Op =
  | { kind: "enableUfw" | "disableUfw" | "reloadUfw" | "resetUfw" | "allowSsh" | "allowSshFirst" }
  | { kind: "firewalldAllowSsh" | "firewalldEnable" | "firewalldDisable" | "firewalldReload" }
  | { kind: "setLogging"; level: string }
  | { kind: "setDefaults"; incoming: UfwPolicy; outgoing: UfwPolicy; routed: UfwPolicy }
  | { kind: "addRules"; rules: FirewallRule[]; prepend: boolean; title?: string | null }
  | { kind: "allowPort"; port: number; label: string }
  | { kind: "editComment"; rule: FirewallRule; comment: string }
  | { kind: "delete"; rules: FirewallRule[] }
  | { kind: "firewalldAdd" | "firewalldRemove"; zone: string; item: FirewalldItem };

export type ApplyOutcome =
  | { kind: "done" | "verified" | "failed"; title: string; message: string }
  | { kind: "reverting"; title: string; reason: string; rollbackId: string; deadline: number }
  | { kind: "reverted" | "nothing"; message: string }
  // offer: the change the page proposes as the way out, where one is known.
  | { kind: "lockout"; title: string; reason: string; offer?: "firewalldAllowSsh" };

export interface RulePreview {
  commands: string[];
  descriptions: string[];
  problem: string | null;
  lockout: string | null;
}

export interface Fail2banJail {
  name: string;
  currentlyFailed: number;
  totalFailed: number;
  currentlyBanned: number;
  totalBanned: number;
  bannedIps: string[];
}

export interface Fail2banState {
  installed: boolean;
  active: boolean;
  jails: Fail2banJail[];
  statusError: string | null;
  bantime: string;
  findtime: string;
  maxretry: string;
  managedFile: string;
  complete: boolean;
}

export const firewallApi = {
  load: (id: string) => invoke<FirewallView>("fw_load", { id }),
  apply: (id: string, op: Op) => invoke<ApplyOutcome>("fw_apply", { id, op }),
  rollbackWatch: (id: string, rollbackId: string, deadline: number) =>
    invoke<ApplyOutcome>("fw_rollback_watch", { id, rollbackId, deadline }),
  preview: (id: string, rules: FirewallRule[], prepend: boolean) => invoke<RulePreview>("fw_preview", { id, rules, prepend }),
  defaultsLockout: (id: string, incoming: UfwPolicy) => invoke<string | null>("fw_defaults_lockout", { id, incoming }),
  raw: (id: string) => invoke<string>("fw_raw", { id }),
  installUfw: (id: string) => invoke<string>("fw_install_ufw", { id }),
  f2bLoad: (id: string) => invoke<Fail2banState>("fw_f2b_load", { id }),
  f2bInstall: (id: string) => invoke<string>("fw_f2b_install", { id }),
  f2bStart: (id: string) => invoke<null>("fw_f2b_start", { id }),
  f2bBan: (id: string, jail: string, ip: string, ban: boolean) => invoke<null>("fw_f2b_ban", { id, jail, ip, ban }),
  f2bSave: (id: string, bantime: string, findtime: string, maxretry: string) =>
    invoke<null>("fw_f2b_save", { id, bantime, findtime, maxretry }),
};
