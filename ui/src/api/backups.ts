// Wrappers of the backup plan commands and the records they answer.
import { invoke } from "../ipc";

export type BackupKind = "Folder" | "MySQL / MariaDB" | "PostgreSQL";
export type BackupFrequency = "Hourly" | "Daily" | "Weekly";

export interface BackupPlan {
  id: string;
  name: string;
  kind: BackupKind;
  target: string;
  frequency: BackupFrequency;
  hour: number;
  minute: number;
  weekday: number;
  keep: number;
  remote: string;
}

export interface BackupStatus {
  status: string;
  started: number;
  finished: number;
  size: number;
  file: string;
  error: string;
}

export interface BackupArchive {
  path: string;
  name: string;
  size: number;
  date: number;
}

export interface BackupListing {
  plans: BackupPlan[];
  statuses: Record<string, BackupStatus>;
  archives: Record<string, BackupArchive[]>;
  hasRclone: boolean;
  complete: boolean;
  canSudo: boolean;
}

export const backupsApi = {
  newId: () => invoke<string>("backups_new_id"),
  script: (plan: BackupPlan) => invoke<string>("backups_script", { plan }),
  load: (id: string) => invoke<BackupListing>("backups_load", { id }),
  save: (id: string, plan: BackupPlan) => invoke<null>("backups_save", { id, plan }),
  run: (id: string, plan: BackupPlan) => invoke<string>("backups_run", { id, plan }),
  remove: (id: string, plan: BackupPlan, removeArchives: boolean) =>
    invoke<null>("backups_delete", { id, plan, removeArchives }),
  download: (id: string, planId: string, path: string) => invoke<string>("backups_download", { id, planId, path }),
  revealInFolder: (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path }),
};
