import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../api/settings";
import { subscribeToasts, type Toast } from "../ipc";
import { settingsStore } from "./settings";
import { installBackend, settle, type FakeBackend } from "./test_backend";
import { checkForUpdates, downloadProgress, installUpdate, startUpdateSchedule, updateStore } from "./updates";

let backend: FakeBackend;
let toasts: readonly Toast[] = [];
let unsubscribe: () => void;
const offer = { version: "1.2.0", currentVersion: "1.1.0", date: "2025-01-01", body: "Fixes" };

beforeEach(() => {
  backend = installBackend({ "plugin:app|version": () => "1.1.0", "plugin:updater|check": () => null });
  updateStore.set({ update: null, current: "", open: false, phase: { name: "idle" } });
  settingsStore.set({ settings: null });
  unsubscribe = subscribeToasts((t) => (toasts = t));
});

afterEach(() => unsubscribe());

describe("checkForUpdates", () => {
  it("tells a manual check that there is nothing new, in one toast", async () => {
    await checkForUpdates(true);
    expect(toasts.map((t) => [t.text, t.kind])).toContainEqual(["Quarn 1.1.0 is the newest version.", "info"]);
    expect(backend.sent("plugin:updater|check")).toEqual([{ timeout: 30000 }]);
  });

  it("opens the dialog on an offer; a failed automatic check leaves no trace", async () => {
    backend.answers["plugin:updater|check"] = () => offer;
    await checkForUpdates(false);
    expect(updateStore.get()).toMatchObject({ update: offer, open: true, phase: { name: "idle" } });
    const before = toasts;
    backend.answers["plugin:updater|check"] = () => {
      throw "No route to the update feed.";
    };
    await checkForUpdates(false);
    expect(toasts).toBe(before);
    await checkForUpdates(true);
    expect(toasts.map((t) => t.text)).toContain("Couldn't check for updates: No route to the update feed.");
  });

  it("keeps an offer this program cannot take to a check that asked", async () => {
    const refused = { ...offer, notInstallable: "This Quarn was not installed from its package." };
    backend.answers["plugin:updater|check"] = () => refused;
    await checkForUpdates(false);
    expect(updateStore.get()).toMatchObject({ update: refused, open: false });
    await checkForUpdates(true);
    expect(updateStore.get()).toMatchObject({ update: refused, open: true });
  });

  it("does nothing while a download runs", async () => {
    updateStore.set({ phase: { name: "downloading", done: 5 } });
    await checkForUpdates(true);
    expect(backend.calls).toEqual([]);
  });
});

describe("download", () => {
  it("counts bytes with and without a content length", () => {
    let phase = downloadProgress({ name: "downloading", done: 0 }, { event: "Started", data: { contentLength: null } });
    phase = downloadProgress(phase, { event: "Progress", data: { chunkLength: 100 } });
    phase = downloadProgress(phase, { event: "Progress", data: { chunkLength: 50 } });
    expect(phase).toEqual({ name: "downloading", done: 150, total: undefined });
    expect(downloadProgress(phase, { event: "Finished" })).toEqual({ name: "installing" });
    expect(downloadProgress({ name: "downloading", done: 0 }, { event: "Started", data: { contentLength: 900 } })).toEqual({ name: "downloading", done: 0, total: 900 });
  });

  it("restarts after the install, and keeps a failure in the dialog", async () => {
    backend.answers["plugin:updater|download_and_install"] = () => null;
    backend.answers["plugin:process|restart"] = () => null;
    updateStore.set({ update: offer });
    await installUpdate();
    expect(backend.sent("plugin:process|restart")).toHaveLength(1);
    backend.answers["plugin:updater|download_and_install"] = () => {
      throw "The package's signature does not match.";
    };
    await installUpdate();
    expect(updateStore.get().phase).toEqual({ name: "error", message: "The package's signature does not match." });
  });
});

describe("schedule", () => {
  it("never checks by itself with automatic checks off", async () => {
    vi.useFakeTimers();
    settingsStore.set({ settings: { autoDownloadUpdates: false } as AppSettings });
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(86400000 * 2);
    expect(backend.calls).toEqual([]);
    settingsStore.set({ settings: { autoDownloadUpdates: true } as AppSettings });
    await vi.advanceTimersByTimeAsync(86400000);
    stop();
    vi.useRealTimers();
    await settle();
    expect(backend.sent("plugin:updater|check")).toHaveLength(1);
  });
});
