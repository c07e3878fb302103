// The ranges and lists the settings dialog offers; the back end stores any value of the right type.
export const accentChoices: [string, string][] = [
  ["Quarn", "#4f6bff"],
  ["System", "system"],
  ["Blue", "#007aff"],
  ["Purple", "#a550d6"],
  ["Pink", "#f2316a"],
  ["Orange", "#f08a00"],
  ["Green", "#28a745"],
  ["Graphite", "#8e8e93"],
];

export const terminalFonts = ["SF Mono", "Menlo", "JetBrains Mono", "Fira Code", "Cascadia Mono", "Consolas", "DejaVu Sans Mono"];

export function fontChoices(current: string): string[] {
  return terminalFonts.includes(current) ? terminalFonts : [...terminalFonts, current];
}

export interface StepperRange {
  min: number;
  max: number;
  step: number;
}

export function stepDown(value: number, r: StepperRange): number | null {
  return value <= r.min ? null : Math.max(r.min, value - r.step);
}

export function stepUp(value: number, r: StepperRange): number | null {
  return value >= r.max ? null : Math.min(r.max, value + r.step);
}

// The port typed into the field, when it is one; anything else sends nothing.
export function portFromField(text: string): number | null {
  const digits = text.replace(/\D/g, "");
  if (!digits) return null;
  const port = Number(digits);
  return port >= 1 && port <= 65535 ? port : null;
}

export const lockAfterChoices: [number, string][] = [
  [0, "Immediately in the background"],
  ...[1, 5, 15, 60].map((n): [number, string] => [n, `${n} min in the background`]),
];
