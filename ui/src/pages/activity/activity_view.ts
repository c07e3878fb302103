// The activity page's filters and the texts of its rows.
import type { ActivityEntry, ActivityKind } from "../../api/activity";

export type Category = "all" | "changes" | "problems";

const categoryKinds: Record<Exclude<Category, "all">, ActivityKind[]> = {
  changes: ["task", "success"],
  problems: ["error", "warning", "alert"],
};

export function filterEntries(entries: ActivityEntry[], category: Category, server: string, search: string): ActivityEntry[] {
  const text = search.trim().toLowerCase();
  return entries
    .filter((e) => category === "all" || categoryKinds[category].includes(e.kind))
    .filter((e) => !server || e.server === server)
    .filter(
      (e) => !text || [e.title, e.detail, e.command ?? "", e.server].some((field) => field.toLowerCase().includes(text)),
    );
}

export function serverNames(entries: ActivityEntry[]): string[] {
  return [...new Set(entries.map((e) => e.server).filter((s) => s !== ""))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function copyText(entry: ActivityEntry): string {
  return entry.command ? entry.command : `${entry.title}: ${entry.detail}`;
}

export function timeText(date: string, now: Date = new Date()): string {
  const when = new Date(date);
  if (Number.isNaN(when.getTime())) return date;
  if (when.toDateString() === now.toDateString()) return when.toLocaleTimeString();
  return when.toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export const kindLook: Record<ActivityKind, { icon: string; colour: string }> = {
  task: { icon: "taskSquare", colour: "accent-text" },
  success: { icon: "checkCircle", colour: "success-text" },
  info: { icon: "info", colour: "muted" },
  warning: { icon: "warning", colour: "warn-text" },
  error: { icon: "octagon", colour: "danger-text" },
  alert: { icon: "bell", colour: "warn-text" },
};

export function lookOf(kind: string): { icon: string; colour: string } {
  return kindLook[kind as ActivityKind] ?? kindLook.info;
}
