// What the Alerts page shows of the rules and the firing alerts.
import type { AlertKind, Rule } from "../../api/fleet";

export const ruleLabels: Record<AlertKind, string> = {
  cpu: "CPU above",
  memory: "Memory above",
  disk: "Root disk above",
  failedUnits: "A systemd service failed",
  unreachable: "Server unreachable",
};

export const kindIcons: Record<AlertKind, string> = {
  cpu: "zap",
  memory: "layers",
  disk: "archive",
  failedUnits: "octagon",
  unreachable: "plug",
};

export function shortLabel(kind: AlertKind): string {
  return ruleLabels[kind].replace(/ above$/, "");
}

// Time since `since` (Unix seconds): "12 s", "3 min", "2 h 5 min".
export function sinceText(since: number, nowSeconds: number): string {
  const s = Math.max(0, Math.round(nowSeconds - since));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

export const minuteChoices = [0, 1, 2, 5, 10, 15, 30];

export function minuteLabel(minutes: number): string {
  return minutes === 0 ? "Immediately" : `for ${minutes} min`;
}

export function usesThreshold(kind: AlertKind): boolean {
  return kind === "cpu" || kind === "memory" || kind === "disk";
}

export function stepThreshold(threshold: number, step: 1 | -1): number {
  return step < 0 ? Math.max(10, threshold - 5) : Math.min(99, threshold + 5);
}

// The whole list with one rule changed.
export function withRule(rules: Rule[], index: number, change: Partial<Rule>): Rule[] {
  return rules.map((rule, i) => (i === index ? { ...rule, ...change } : rule));
}
