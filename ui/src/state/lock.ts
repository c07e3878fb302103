// The front end's mirror of the application lock and the unlock attempts of the lock screen.
import { lockApi } from "../api/lock";
import { errorText, holdToasts, listen } from "../ipc";
import { closeAssistant } from "./assistant";
import { setLinkQueueTest, takeQueuedLinks, handleLink } from "./deep_links";
import { closeSettings } from "./settings";
import { Store } from "./store";

export const lockStore = new Store<{ locked: boolean; waiting: boolean; error: string | null }>({
  locked: false,
  waiting: false,
  error: null,
});

const RETRY_AFTER_MS = 2000;
let lastAttemptEnd = Number.NEGATIVE_INFINITY;

export async function applyLock(locked: boolean): Promise<void> {
  lockStore.set({ locked });
  holdToasts(locked);
  if (locked) {
    closeSettings();
    closeAssistant();
    (document.activeElement as HTMLElement | null)?.blur?.();
    return;
  }
  for (const link of takeQueuedLinks()) await handleLink(link);
}

export async function startLock(): Promise<void> {
  setLinkQueueTest(() => lockStore.get().locked);
  // An app-lock event that comes while the first read is on its way is at least as new as its
  // answer: a lock must not be undone by a read made before it.
  let followed = false;
  await listen<boolean>("app-lock", (e) => {
    followed = true;
    void applyLock(e.payload === true);
  });
  const locked = (await lockApi.state()) === true;
  if (!followed) await applyLock(locked);
}

export async function attemptUnlock(now: () => number = Date.now): Promise<void> {
  if (lockStore.get().waiting) return;
  lockStore.set({ waiting: true, error: null });
  try {
    await lockApi.unlock();
  } catch (reason) {
    lockStore.set({ error: errorText(reason) });
  } finally {
    lastAttemptEnd = now();
    lockStore.set({ waiting: false });
  }
}

// The verification prompt's own focus changes must not start a loop of prompts.
export function unlockOnFocus(now: () => number = Date.now): void {
  const { locked, waiting } = lockStore.get();
  if (!locked || waiting || now() - lastAttemptEnd <= RETRY_AFTER_MS) return;
  void attemptUnlock(now);
}
