// The update check: automatic shortly after start and daily, or on request.
import { shellApi, type DownloadEvent, type UpdateOffer } from "../api/app";
import { errorText, toast } from "../ipc";
import { settingsStore } from "./settings";
import { Store } from "./store";

export type UpdatePhase =
  | { name: "idle" }
  | { name: "checking" }
  | { name: "downloading"; done: number; total?: number }
  | { name: "installing" }
  | { name: "error"; message: string };

export interface UpdateState {
  update: UpdateOffer | null;
  current: string;
  open: boolean;
  phase: UpdatePhase;
}

export const updateStore = new Store<UpdateState>({ update: null, current: "", open: false, phase: { name: "idle" } });

const CHECK_TIMEOUT_MS = 30000;
const FIRST_CHECK_MS = 15000;
const DAY_MS = 86400000;

export function isUpdateBusy(phase: UpdatePhase): boolean {
  return phase.name === "checking" || phase.name === "downloading" || phase.name === "installing";
}

export async function checkForUpdates(manual: boolean): Promise<void> {
  if (isUpdateBusy(updateStore.get().phase)) return;
  updateStore.set({ phase: { name: "checking" } });
  try {
    const current = await shellApi.version();
    updateStore.set({ current });
    const offer = await shellApi.checkUpdate(CHECK_TIMEOUT_MS);
    updateStore.set({ update: offer ?? null, phase: { name: "idle" } });
    // An update this program cannot take is shown only when asked for, not at every start.
    if (offer && (manual || !offer.notInstallable)) updateStore.set({ open: true });
    else if (manual) toast(`Quarn ${current} is the newest version.`, "info");
  } catch (reason) {
    updateStore.set({ phase: { name: "idle" } });
    if (manual) toast(`Couldn't check for updates: ${errorText(reason)}`, "error");
  }
}

export function downloadProgress(phase: UpdatePhase, message: DownloadEvent): UpdatePhase {
  const done = phase.name === "downloading" ? phase.done : 0;
  const total = phase.name === "downloading" ? phase.total : undefined;
  switch (message.event) {
    case "Started":
      return { name: "downloading", done, total: message.data?.contentLength ?? undefined };
    case "Progress":
      return { name: "downloading", done: done + (message.data?.chunkLength ?? 0), total };
    case "Finished":
      return { name: "installing" };
  }
}

export async function installUpdate(): Promise<void> {
  if (!updateStore.get().update) return;
  updateStore.set({ phase: { name: "downloading", done: 0 } });
  try {
    await shellApi.downloadAndInstall((message) =>
      updateStore.set((s) => ({ phase: downloadProgress(s.phase, message) })),
    );
    await shellApi.restart();
  } catch (reason) {
    updateStore.set({ phase: { name: "error", message: errorText(reason) } });
  }
}

export function openUpdateDialog(): void {
  updateStore.set({ open: true });
}

export function closeUpdateDialog(): void {
  const { phase } = updateStore.get();
  if (phase.name === "downloading" || phase.name === "installing") return;
  updateStore.set({ open: false, phase: phase.name === "error" ? { name: "idle" } : phase });
}

function autoChecksAllowed(): boolean {
  return settingsStore.get().settings?.autoDownloadUpdates ?? true;
}

export function startUpdateSchedule(): () => void {
  const first = setTimeout(() => {
    if (autoChecksAllowed()) void checkForUpdates(false);
  }, FIRST_CHECK_MS);
  const daily = setInterval(() => {
    if (settingsStore.get().settings?.autoDownloadUpdates && !updateStore.get().update) void checkForUpdates(false);
  }, DAY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(daily);
  };
}
