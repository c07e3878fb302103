// What the fake back end answers to the frame's start-up calls in tests.
export const frameAnswers: Record<string, (args: Record<string, unknown>) => unknown> = {
  settings_get: () => ({ themeMode: "Dark", accentHex: "#12345", requireUnlock: false, askBeforeQuitting: true, autoDownloadUpdates: false }),
  tasks_list: () => [],
  lock_state: () => false,
  alerts_state: () => ({ rules: [], firing: [1, 2] }),
  tunnels_list: () => ({ tunnels: [], active: [], busy: [], errors: {} }),
  "plugin:deep-link|get_current": () => ["quarn://page/activity"],
  "plugin:app|version": () => "1.0.0",
  activity_list: () => [],
  fleet_watch: () => null,
  fleet_snapshots: () => ({}),
  dev_startup_route: () => null,
};
