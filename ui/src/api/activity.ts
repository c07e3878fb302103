// Wrappers of the activity-log commands.
import { invoke } from "../ipc";

export type ActivityKind = "task" | "success" | "info" | "warning" | "error" | "alert";

export interface ActivityEntry {
  id: string;
  date: string;
  server: string;
  title: string;
  detail: string;
  command?: string;
  kind: ActivityKind;
}

export const activityApi = {
  list: () => invoke<ActivityEntry[]>("activity_list"),
  exportCsv: (path: string, ids: string[]) => invoke<null>("activity_export", { path, ids }),
  clear: () => invoke<null>("activity_clear"),
};
