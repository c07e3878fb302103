// The front end's one copy of the settings, and which pane of the settings dialog is open.
import { settingsApi, type AppSettings } from "../api/settings";
import { Store } from "./store";

export type SettingsPane = "general" | "appearance" | "terminal" | "connections" | "ai";

export const settingsStore = new Store<{ settings: AppSettings | null; pane: SettingsPane | null }>({
  settings: null,
  pane: null,
});

export async function loadSettings(): Promise<void> {
  settingsStore.set({ settings: await settingsApi.get() });
}

// Shows the change at once and sends the whole record; a failed save is not rolled back.
export function updateSettings(change: Partial<AppSettings>): Promise<null> | undefined {
  const current = settingsStore.get().settings;
  if (!current) return undefined;
  const merged = { ...current, ...change } as AppSettings;
  settingsStore.set({ settings: merged });
  return settingsApi.save(merged);
}

export function openSettings(pane: SettingsPane = "general"): void {
  settingsStore.set({ pane });
}

export function closeSettings(): void {
  settingsStore.set({ pane: null });
}
