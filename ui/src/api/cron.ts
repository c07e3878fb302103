// Wrappers of the cron commands and the records they answer.
import { Channel, invoke } from "../ipc";

export type Target = { kind: "mine" } | { kind: "user"; value: string } | { kind: "file"; value: string };

export interface CronHeader {
  hasSystemd: boolean;
  serviceUnit: string;
  serviceActive: boolean;
  serviceEnabled: boolean;
  crontabInstalled: boolean;
  me: string;
  zone: string;
  zoneLabel: string;
  offsetSeconds: number;
  serverEpoch: number;
}

export interface NextRun {
  epoch: number;
  text: string;
}

export interface CrontabJob {
  line: number;
  enabled: boolean;
  expression: string;
  user: string | null;
  command: string;
  label: string | null;
  labelLine: number | null;
  environment: [string, string][];
  summary: string;
  runsAs: string;
  next: NextRun[];
  deleteLines: string[];
}

export interface CrontabEnvVar {
  line: number;
  name: string;
  value: string;
}

export interface CrontabListing {
  target: Target;
  title: string;
  text: string;
  exists: boolean;
  jobs: CrontabJob[];
  environment: CrontabEnvVar[];
  unrecognised: number;
}

export type SimpleSchedule =
  | { kind: "everyMinutes"; n: number }
  | { kind: "hourly"; minute: number }
  | { kind: "daily"; hour: number; minute: number }
  | { kind: "weekly"; days: number[]; hour: number; minute: number }
  | { kind: "monthly"; day: number; hour: number; minute: number }
  | { kind: "reboot" }
  | { kind: "custom"; expression: string };

export interface SchedulePreview {
  expression: string;
  summary: string | null;
  error: string | null;
  isReboot: boolean;
  next: NextRun[];
  zoneLabel: string;
}

export type Edit =
  | { op: "setEnabled"; line: number; enabled: boolean }
  | { op: "delete"; line: number }
  | { op: "duplicate"; line: number }
  | { op: "update"; line: number; expression: string; user: string | null; command: string; label: string | null }
  | { op: "add"; expression: string; user: string | null; command: string; label: string | null }
  | { op: "setEnv"; line: number; name: string; value: string }
  | { op: "addEnv"; name: string; value: string }
  | { op: "removeEnv"; line: number }
  | { op: "raw"; text: string };

export interface PeriodicScript {
  path: string;
  name: string;
  executable: boolean;
  ignoredName: boolean;
}

export interface PeriodicFolder {
  folder: string;
  scripts: PeriodicScript[];
  expression: string | null;
  note: string;
  next: NextRun | null;
}

export interface SystemTimer {
  unit: string;
  description: string;
  activates: string;
  active: string;
  enabled: string;
  next: string;
  last: string;
  schedule: string;
}

export interface SystemCron {
  cronD: boolean;
  files: CrontabListing[];
  periodic: PeriodicFolder[];
  timers: SystemTimer[];
}

export interface CrontabOwners {
  withCrontab: string[];
  others: string[];
}

export interface CronLogEntry {
  time: number | null;
  rawTime: string;
  user: string;
  command: string;
}

export interface CronLog {
  source: string;
  entries: CronLogEntry[];
}

export type CronLogEvent = { event: "items"; data: CronLogEntry[] } | { event: "exit"; data: number | null; text?: string } | { event: string; data: unknown };

export const cronApi = {
  header: (id: string) => invoke<CronHeader>("cron_header", { id }),
  read: (id: string, target: Target) => invoke<CrontabListing>("cron_read", { id, target }),
  edit: (id: string, target: Target, expected: string, edit: Edit) => invoke<CrontabListing>("cron_edit", { id, target, expected, edit }),
  preview: (id: string, schedule: SimpleSchedule) => invoke<SchedulePreview>("cron_preview", { id, schedule }),
  detect: (expression: string) => invoke<SimpleSchedule>("cron_detect", { expression }),
  suspect: (original: string, text: string, target: Target) => invoke<[number, string][]>("cron_suspect", { original, text, target }),
  system: (id: string) => invoke<SystemCron>("cron_system", { id }),
  users: (id: string) => invoke<CrontabOwners>("cron_users", { id }),
  userExists: (id: string, user: string) => invoke<boolean>("cron_user_exists", { id, user }),
  runJob: (id: string, target: Target, text: string, line: number) => invoke<string>("cron_run_job", { id, target, text, line }),
  runScript: (id: string, path: string) => invoke<string>("cron_run_script", { id, path }),
  script: (id: string, path: string) => invoke<string>("cron_script", { id, path }),
  install: (id: string) => invoke<string>("cron_install", { id }),
  startService: (id: string) => invoke<CronHeader>("cron_start_service", { id }),
  log: (id: string) => invoke<CronLog>("cron_log", { id }),
  logFollow: (id: string, source: string, onEvent: Channel<CronLogEvent>) => invoke<string>("cron_log_follow", { id, source, onEvent }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
};
