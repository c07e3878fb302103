// Wrappers of the quick actions: the server's maintenance state, report, disk cleanup, updates,
// swap, time and host name, power, public address, and the SSH changes.
import { invoke } from "../ipc";

export interface SwapEntry {
  name: string;
  type: string;
  size: number | null;
  used: number | null;
}

export interface AutoUpdatesState {
  manager: string;
  installed: boolean;
  enabled: boolean;
}

export interface Fail2banState {
  installed: boolean;
  active: boolean;
  banned: number | null;
  jails: string[];
}

export interface SshdState {
  ports: number[];
  rootLogin: string;
  passwordAuth: boolean;
  kbdInteractive: boolean;
  pubkeyAuth: boolean;
  passwordLoginAllowed: boolean;
}

export interface QuickState {
  isRoot: boolean;
  hostname: string;
  os: string;
  packageManager: string;
  privateIps: string[];
  timezone: string;
  ntpEnabled: boolean | null;
  ntpSynced: boolean | null;
  canNtp: boolean | null;
  serverTime: string;
  bootTime: number;
  uptime: number | null;
  swappiness: string;
  swaps: SwapEntry[];
  services: Record<string, string>;
  hasDocker: boolean;
  rebootRequired: boolean;
  rebootPackages: string;
  scheduledAt: number | null;
  scheduledMode: string;
  autoUpdates: AutoUpdatesState | null;
  fail2ban: Fail2banState;
  sshd: SshdState | null;
  sshSocketActivated: boolean;
  complete: boolean;
}

export interface QuickStateReply {
  state: QuickState;
  canSudo: boolean;
  note: string | null;
}

export interface OrphanPackage {
  name: string;
  size: number | null;
  isKernel: boolean;
}

export interface CleanupScan {
  cacheManager: string;
  cacheSize: number | null;
  orphans: OrphanPackage[];
  orphanSize: number | null;
  journalSize: number | null;
  rotatedSize: number | null;
  rotatedCount: number;
  tmpSize: number | null;
  tmpCount: number;
  tmpDays: number;
  userCacheSize: number | null;
  docker: [string, string, string][];
  freeBytes: number | null;
  scannedAsRoot: boolean;
  estimate: number | null;
  complete: boolean;
}

export interface CleanupSelection {
  cache: boolean;
  orphans: boolean;
  journal: boolean;
  journalLimit: string;
  rotated: boolean;
  tmp: boolean;
  userCaches: boolean;
}

export interface PackageUpdate {
  name: string;
  current: string;
  new: string;
  security: boolean;
}

export interface UpdatesInfo {
  manager: string;
  packages: PackageUpdate[];
  checked: number | null;
  securityCount: number;
  complete: boolean;
}

export type PowerMode = "reboot" | "poweroff";
export type PowerWhen = { kind: "now" } | { kind: "inMinutes"; minutes: number } | { kind: "at"; time: string };

export type FlowStepState = "pending" | "running" | "done" | "failed" | "skipped";

export interface FlowStep {
  title: string;
  state: FlowStepState | string;
  detail: string;
}

export interface FlowResult {
  ok: boolean;
  summary: string;
  newPort: number | null;
}

export interface QuickStepsEvent {
  serverId: string;
  op: string;
  steps: FlowStep[];
}

export interface BanEntry {
  jail: string;
  ip: string;
}

export const quickApi = {
  state: (id: string) => invoke<QuickStateReply>("quick_state", { id }),
  report: (id: string, path: string) => invoke<null>("quick_report", { id, path }),
  cleanupScan: (id: string, tmpDays: number) => invoke<CleanupScan>("quick_cleanup_scan", { id, tmpDays }),
  cleanupRun: (id: string, selection: CleanupSelection) => invoke<string>("quick_cleanup_run", { id, selection }),
  updates: (id: string, refresh: boolean) => invoke<UpdatesInfo>("quick_updates", { id, refresh }),
  installUpdates: (id: string, securityOnly: boolean) => invoke<string>("quick_install_updates", { id, securityOnly }),
  autoUpdates: (id: string, manager: string, on: boolean) => invoke<string>("quick_auto_updates", { id, manager, on }),
  swapSet: (id: string, megabytes: number) => invoke<string>("quick_swap_set", { id, megabytes }),
  swapRemove: (id: string) => invoke<null>("quick_swap_remove", { id }),
  swappiness: (id: string, value: number) => invoke<null>("quick_swappiness", { id, value }),
  timezones: (id: string) => invoke<string[]>("quick_timezones", { id }),
  setTimezone: (id: string, zone: string) => invoke<null>("quick_set_timezone", { id, zone }),
  setNtp: (id: string, on: boolean) => invoke<null>("quick_set_ntp", { id, on }),
  rename: (id: string, name: string) => invoke<null>("quick_rename", { id, name }),
  power: (id: string, mode: PowerMode, when: PowerWhen) => invoke<null>("quick_power", { id, mode, when }),
  cancelShutdown: (id: string) => invoke<null>("quick_cancel_shutdown", { id }),
  waitReboot: (id: string, previousBoot: number) => invoke<boolean>("quick_wait_reboot", { id, previousBoot }),
  publicIp: (id: string) => invoke<string | null>("quick_public_ip", { id }),
  sshLogin: (id: string, passwordLogin: boolean, rootLogin: string) =>
    invoke<FlowResult>("quick_ssh_login", { id, passwordLogin, rootLogin }),
  sshPort: (id: string, port: number) => invoke<FlowResult>("quick_ssh_port", { id, port }),
  bans: (id: string) => invoke<BanEntry[]>("quick_bans", { id }),
  unban: (id: string, jail: string, ip: string) => invoke<null>("quick_unban", { id, jail, ip }),
  fail2banStart: (id: string) => invoke<null>("quick_fail2ban_start", { id }),
  fail2banInstall: (id: string) => invoke<string>("quick_fail2ban_install", { id }),
};
