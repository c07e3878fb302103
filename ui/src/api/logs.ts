// Wrappers of the log commands and the records they answer.
import { Channel, invoke } from "../ipc";

export type LogSource = { kind: "journal"; unit: string | null } | { kind: "file"; path: string };
export type Severity = "all" | "warnings" | "errors";
export type Since = "quarter" | "hour" | "day" | "boot";
export type LogLevel = "error" | "warning" | "notice" | "info" | "debug";

export interface LogEntry {
  time: number | null;
  level: LogLevel;
  source: string;
  message: string;
}

export interface LogSources {
  hasJournal: boolean;
  units: string[];
  files: string[];
}

export interface RotationRule {
  file: string;
  paths: string[];
  frequency: string;
  rotate: string;
  compress: boolean;
  maxsize: string;
}

export interface RotationOverview {
  hasLogrotate: boolean;
  rules: RotationRule[];
  files: string[];
  bigFiles: { path: string; bytes: number }[];
  varLogBytes: number;
  journalUsage: string;
  lastRun: string;
}

export type LogTaskAction = "rotate" | "vacuum" | "install";

export interface RuleSettings {
  paths: string[];
  frequency: string;
  keep: number;
  compress: boolean;
  maxsize: string;
  copytruncate: boolean;
}

export type LogFollowEvent = { event: "items"; data: LogEntry[] } | { event: "exit"; data: number | null } | { event: string; data: unknown };

export const logsApi = {
  sources: (id: string) => invoke<LogSources>("logs_sources", { id }),
  read: (id: string, source: LogSource, severity: Severity, since: Since) => invoke<LogEntry[]>("logs_read", { id, source, severity, since }),
  follow: (id: string, source: LogSource, severity: Severity, onEvent: Channel<LogFollowEvent>) =>
    invoke<string>("logs_follow", { id, source, severity, onEvent }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
  rotation: (id: string) => invoke<RotationOverview>("logs_rotation", { id }),
  task: (id: string, action: LogTaskAction, size: string | null) => invoke<string>("logs_task", { id, action, size }),
  ruleRead: (id: string, path: string) => invoke<string>("logs_rule_read", { id, path }),
  ruleSave: (id: string, path: string, text: string, hasLogrotate: boolean) => invoke<null>("logs_rule_save", { id, path, text, hasLogrotate }),
  ruleText: (settings: RuleSettings) => invoke<string>("logs_rule_text", { ...settings }),
  saveTextFile: (path: string, text: string) => invoke<null>("save_text_file", { path, text }),
};
