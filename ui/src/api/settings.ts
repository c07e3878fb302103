// Wrappers of the settings, assistant-key and app-backup commands.
import { invoke } from "../ipc";

export interface AppSettings {
  themeMode: "Light" | "Dark" | "System" | string;
  accentHex: string;
  sidebarCompact: boolean;
  terminalFontSize: number;
  terminalFontFamily: string;
  terminalCursorBlink: boolean;
  terminalScrollbackLines: number;
  editorTabSize: number;
  editorWordWrap: boolean;
  editorLineNumbers: boolean;
  defaultSSHPort: number;
  sshTimeoutSeconds: number;
  autoReconnect: boolean;
  notificationsEnabled: boolean;
  showMenuBarExtra: boolean;
  requireUnlock: boolean;
  lockAfterMinutes: number;
  telemetryOptOut: boolean;
  askBeforeQuitting: boolean;
  autoDownloadUpdates: boolean;
  [extra: string]: unknown;
}

export type BackupCheck = { kind: "password"; wrong: boolean } | { kind: "ready"; summary: string };

// A secret of the backup that the keyring did not take: the server's name, the kind
// ("password", "passphrase", "sudo") and the keyring's sentence.
export interface SecretNotStored {
  server: string;
  kind: string;
  error: string;
}

export interface BackupImportResult {
  added: number;
  updated: number;
  secretsStored: number;
  secretsNotStored: SecretNotStored[];
}

export const settingsApi = {
  get: () => invoke<AppSettings>("settings_get"),
  save: (settings: AppSettings) => invoke<null>("settings_save", { settings }),
  aiKeySaved: () => invoke<boolean>("ai_key_saved"),
  aiKeySet: (key: string | null) => invoke<null>("ai_key_set", { key }),
};

export const backupApi = {
  backupExport: (path: string, password: string) =>
    invoke<string>("app_backup_export", { path, password }),
  backupCheck: (path: string, password?: string) =>
    invoke<BackupCheck>("app_backup_check", password === undefined ? { path } : { path, password }),
  backupImport: (path: string, password?: string) =>
    invoke<BackupImportResult>(
      "app_backup_import",
      password === undefined ? { path } : { path, password },
    ),
};
