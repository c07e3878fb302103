import { beforeEach, describe, expect, it } from "vitest";
import { assistantStore } from "./assistant";
import { applyLock, attemptUnlock, lockStore, startLock, unlockOnFocus } from "./lock";
import { settingsStore } from "./settings";
import { deferredAnswer, installBackend, settle, type FakeBackend, type Pending } from "./test_backend";

let backend: FakeBackend;

beforeEach(() => {
  backend = installBackend({ lock_unlock: () => false, lock_state: () => true });
  lockStore.set({ locked: false, waiting: false, error: null });
});

describe("lock", () => {
  it("reads the state at start and follows app-lock", async () => {
    await startLock();
    expect(lockStore.get().locked).toBe(true);
    backend.emit("app-lock", false);
    await settle();
    expect(lockStore.get().locked).toBe(false);
  });

  it("a lock that comes while the first read is on its way is not undone by its answer", async () => {
    const reads: Pending[] = [];
    backend.answers.lock_state = deferredAnswer(reads);
    const started = startLock();
    await settle();
    backend.emit("app-lock", true);
    reads[0].resolve(false);
    await started;
    expect(lockStore.get().locked).toBe(true);
  });

  it("locking closes the settings and the assistant", async () => {
    settingsStore.set({ pane: "ai" });
    assistantStore.set({ request: { serverId: "a" } });
    await applyLock(true);
    expect(settingsStore.get().pane).toBeNull();
    expect(assistantStore.get().request).toBeNull();
  });

  it("a focus gain prompts again only more than 2 s after the last attempt ended", async () => {
    let now = 1000;
    lockStore.set({ locked: true });
    await attemptUnlock(() => now);
    now += 1000;
    unlockOnFocus(() => now);
    await settle();
    expect(backend.sent("lock_unlock")).toHaveLength(1);
    now += 2000;
    unlockOnFocus(() => now);
    await settle();
    expect(backend.sent("lock_unlock")).toHaveLength(2);
  });

  it("shows a rejection and never runs two attempts at once", async () => {
    backend.answers.lock_unlock = () => Promise.reject("The account password could not be checked.");
    lockStore.set({ locked: true });
    const first = attemptUnlock();
    const second = attemptUnlock();
    await Promise.all([first, second]);
    expect(backend.sent("lock_unlock")).toHaveLength(1);
    expect(lockStore.get()).toMatchObject({ waiting: false, error: "The account password could not be checked." });
  });
});
