// Wrappers of the fleet, overview and alert commands that the frame and the library read.
import { invoke } from "../ipc";

export interface LiveMetrics {
  cpuPercent?: number | null;
  memUsed: number;
  memTotal: number;
  cores: number;
  [key: string]: unknown;
}

export interface FleetSnapshot {
  latest?: { cpu: number; disk: number; rx: number; tx: number } | null;
  failedUnits?: number;
  [key: string]: unknown;
}

export type FleetSnapshots = Record<string, FleetSnapshot>;

export interface AlertsState {
  rules: unknown[];
  firing: unknown[];
}

export const fleetApi = {
  metrics: (id: string) => invoke<LiveMetrics>("overview_metrics", { id }),
  watch: (ids: string[]) => invoke<null>("fleet_watch", { ids }),
  snapshots: () => invoke<FleetSnapshots>("fleet_snapshots"),
  alerts: () => invoke<AlertsState>("alerts_state"),
};
