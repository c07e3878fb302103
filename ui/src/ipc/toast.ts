// Short notices at the bottom of the window. Notable ones (kind "ok" or "error") also go to the
// activity log, unless they only say that something was copied.
import { invoke } from "./bridge";

export type ToastKind = "info" | "ok" | "error";

export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
}

type Listener = (toasts: readonly Toast[]) => void;

let nextToastId = 1;
let shown: readonly Toast[] = [];
// Notices that came while the lock screen was up: shown, each for its full time, after unlocking.
let held: Toast[] | null = null;
const subscribers = new Set<Listener>();
let activeServerName: () => string = () => "";

// The frame tells which server tab is active, so that recorded notices name their server.
export function setActiveServerName(getter: () => string): void {
  activeServerName = getter;
}

export function subscribeToasts(listener: Listener): () => void {
  subscribers.add(listener);
  listener(shown);
  return () => subscribers.delete(listener);
}

function publish(next: readonly Toast[]): void {
  shown = next;
  for (const listener of subscribers) listener(shown);
}

function mentionsClipboard(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("copied") || lower.includes("on the clipboard");
}

function show(item: Toast): void {
  publish([...shown, item]);
  setTimeout(
    () => publish(shown.filter((t) => t.id !== item.id)),
    item.kind === "error" ? 6000 : 3000,
  );
}

// While held, nothing shows: the notices on screen go back to wait with the new ones.
export function holdToasts(hold: boolean): void {
  if (hold) {
    if (held === null) held = [...shown];
    publish([]);
    return;
  }
  const waiting = held ?? [];
  held = null;
  // A fresh id: the timer of a notice that was on screen when the lock came must not cut short
  // its second showing.
  for (const item of waiting) show({ ...item, id: nextToastId++ });
}

export interface ToastOptions {
  // The name of the server the notice is about, where that is not the active tab's (a server
  // added from the library, say).
  server?: string;
  // Logged although it mentions the clipboard: what it reports is more than the copy.
  record?: boolean;
}

export function toast(text: string, kind: ToastKind = "info", options: ToastOptions = {}): void {
  if (kind !== "info" && (options.record === true || !mentionsClipboard(text))) {
    invoke("activity_record", {
      server: options.server ?? activeServerName(),
      title: kind === "ok" ? "Done" : "Failed",
      detail: text,
      kind: kind === "ok" ? "success" : "error",
    }).catch(() => {});
  }
  const queue = held ?? shown;
  if (queue.some((t) => t.text === text && t.kind === kind)) return;
  const item: Toast = { id: nextToastId++, text, kind };
  if (held) held.push(item);
  else show(item);
}
