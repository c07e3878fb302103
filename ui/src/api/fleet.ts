// Wrappers of the fleet, overview and alert commands.
import { invoke } from "../ipc";

export interface DiskUsage {
  device: string;
  fsType: string;
  mount: string;
  total: number;
  used: number;
  free: number;
}

export interface LiveMetrics {
  cpuPercent: number | null;
  cores: number;
  load1: number;
  load5: number;
  load15: number;
  memTotal: number;
  memUsed: number;
  swapTotal: number;
  swapUsed: number;
  uptime: number;
  processes: number;
  sessions: number;
  bootTime: number;
  disks: DiskUsage[];
}

export interface OverviewInfo {
  hostname: string;
  os: string;
  kernel: string;
  arch: string;
  isRoot: boolean;
  cpuModel: string;
  virt: string;
  initSystem: string;
  packageManager: string;
  privateIps: string[];
  timezone: string;
  serverTime: string;
  hasDocker: boolean;
}

export interface OverviewServices {
  units: [string, string][];
  docker: boolean;
  firewall: [string, string] | null;
}

export interface HistoryPoint {
  t: number;
  cpu: number;
  mem: number;
  disk: number;
  rx: number;
  tx: number;
  read: number;
  write: number;
}

export interface FleetSnapshot {
  latest: HistoryPoint | null;
  cores: number;
  load1: number;
  memTotal: number;
  diskTotal: number;
  failedUnits: number;
  uptime: number;
  updated: number;
  error: string | null;
}

export type FleetSnapshots = Record<string, FleetSnapshot>;

// What the library's figures read of a snapshot.
export interface SnapshotFacts {
  latest?: Pick<HistoryPoint, "cpu" | "disk" | "rx" | "tx"> | null;
  failedUnits?: number;
}

export type AlertKind = "cpu" | "memory" | "disk" | "failedUnits" | "unreachable";

export interface Rule {
  kind: AlertKind;
  threshold: number;
  minutes: number;
  enabled: boolean;
}

export interface FiringAlert {
  id: string;
  kind: AlertKind;
  serverId: string;
  serverName: string;
  since: number;
  message: string;
}

export interface AlertsState {
  rules: Rule[];
  firing: FiringAlert[];
}

export const fleetApi = {
  metrics: (id: string) => invoke<LiveMetrics>("overview_metrics", { id }),
  info: (id: string) => invoke<OverviewInfo>("overview_info", { id }),
  services: (id: string) => invoke<OverviewServices>("overview_services", { id }),
  watch: (ids: string[]) => invoke<null>("fleet_watch", { ids }),
  snapshots: () => invoke<FleetSnapshots>("fleet_snapshots"),
  history: (id: string, range: number) => invoke<HistoryPoint[]>("fleet_history", { id, range }),
  alerts: () => invoke<AlertsState>("alerts_state"),
  setRules: (rules: Rule[]) => invoke<null>("alerts_set_rules", { rules }),
  snooze: (id: string) => invoke<null>("alert_snooze", { id }),
  defaultRules: () => invoke<Rule[]>("alerts_default_rules"),
};
