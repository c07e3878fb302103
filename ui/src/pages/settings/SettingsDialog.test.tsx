import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppSettings } from "../../api/settings";
import { byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { openSettings, settingsStore } from "../../state/settings";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { SettingsDialog } from "./SettingsDialog";

const settings = {
  themeMode: "System",
  accentHex: "#4f6bff",
  terminalFontSize: 40,
  terminalFontFamily: "Iosevka",
  terminalScrollbackLines: 10000,
  defaultSSHPort: 22,
  sshTimeoutSeconds: 15,
  requireUnlock: true,
  lockAfterMinutes: 5,
  askBeforeQuitting: true,
  autoDownloadUpdates: true,
} as AppSettings;

let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  backend = installBackend({ settings_save: () => null, lock_authenticate: () => false, "plugin:app|version": () => "1.0.0", ai_key_saved: () => false });
  settingsStore.set({ settings: null, pane: null });
  view = await render(<SettingsDialog />);
});

afterEach(() => view.unmount());

const saved = () => backend.sent("settings_save").map((a) => a.settings as AppSettings);

describe("settings dialog", () => {
  it("is not shown before the settings have loaded", async () => {
    openSettings("terminal");
    await flush();
    expect(view.container.textContent).toBe("");
    settingsStore.set({ settings });
    await flush();
    expect(view.container.textContent).toContain("Scrollback");
  });

  it("shows an out-of-range size and a font that is not offered", async () => {
    settingsStore.set({ settings, pane: "terminal" });
    await flush();
    expect(view.container.textContent).toContain("40 pt");
    expect(view.container.querySelector("button[aria-label=More]")).toHaveProperty("disabled", true);
    await click(view.container.querySelector("button[aria-label=Less]")!);
    expect(saved()[0].terminalFontSize).toBe(39);
    const font = view.container.querySelector("select") as HTMLSelectElement;
    expect(font.value).toBe("Iosevka");
    expect(font.options[font.options.length - 1].value).toBe("Iosevka");
  });

  it("saves each port typed, sends nothing for a cleared field and keeps the stored one", async () => {
    settingsStore.set({ settings, pane: "connections" });
    await flush();
    const port = view.container.querySelector("input[aria-label='Default SSH port']") as HTMLInputElement;
    for (const text of ["2", "22", "222", "2222"]) await typeInto(port, text);
    expect(saved().map((s) => s.defaultSSHPort)).toEqual([2, 22, 222, 2222]);
    await typeInto(port, "");
    await typeInto(port, "2222x");
    expect(saved()).toHaveLength(5);
    expect(port.value).toBe("2222");
    expect(saved()[4]).toMatchObject({ ...settings, defaultSSHPort: 2222 });
  });

  it("keeps the lock on when the verification is refused", async () => {
    settingsStore.set({ settings, pane: "general" });
    await flush();
    const lockSwitch = byText(view.container, "label", "Require unlocking to open Quarn").querySelector("input")!;
    await click(lockSwitch);
    await flush();
    expect(backend.sent("lock_authenticate")).toEqual([{ reason: "turn off the Quarn lock" }]);
    expect(saved()).toEqual([]);
    expect(settingsStore.get().settings?.requireUnlock).toBe(true);
    expect(view.container.textContent).toContain("Lock after");
  });
});
