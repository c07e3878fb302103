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

export function toast(text: string, kind: ToastKind = "info"): void {
  if (kind !== "info" && !mentionsClipboard(text)) {
    invoke("activity_record", {
      server: activeServerName(),
      title: kind === "ok" ? "Done" : "Failed",
      detail: text,
      kind: kind === "ok" ? "success" : "error",
    }).catch(() => {});
  }
  if (shown.some((t) => t.text === text && t.kind === kind)) return;
  const item: Toast = { id: nextToastId++, text, kind };
  publish([...shown, item]);
  setTimeout(
    () => publish(shown.filter((t) => t.id !== item.id)),
    kind === "error" ? 6000 : 3000,
  );
}
