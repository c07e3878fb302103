// The rules of the Logs page: sources, search, the entries' text form, the timeline and the
// checks of a new rotation rule.
import type { LogEntry, LogLevel, LogSource, LogSources, Since } from "../../api/logs";

export const MAX_ENTRIES = 5000;
export const ASSISTANT_ENTRIES = 300;
export const TIMELINE_BUCKETS = 60;

const levelLabels: Record<LogLevel, string> = { error: "ERROR", warning: "WARN", notice: "NOTICE", info: "INFO", debug: "DEBUG" };

export function levelLabel(level: LogLevel): string {
  return levelLabels[level] ?? String(level).toUpperCase();
}

export const sinceChoices: readonly [Since, string][] = [
  ["quarter", "15 min"],
  ["hour", "1 hour"],
  ["day", "24 hours"],
  ["boot", "This boot"],
];

export function sourceKey(source: LogSource): string {
  if (source.kind === "file") return `f:${source.path}`;
  return source.unit === null ? "j" : `u:${source.unit}`;
}

export function sourceFromKey(key: string): LogSource {
  if (key.startsWith("f:")) return { kind: "file", path: key.slice(2) };
  if (key.startsWith("u:")) return { kind: "journal", unit: key.slice(2) };
  return { kind: "journal", unit: null };
}

// Where the viewer starts once the sources are known: the journal, else the first file.
export function startSource(sources: LogSources, current: LogSource): { source: LogSource; error: string | null } {
  if (sources.hasJournal) return { source: current, error: null };
  if (sources.files.length > 0) return { source: { kind: "file", path: sources.files[0] }, error: null };
  return { source: current, error: "No systemd journal and no readable log files in /var/log." };
}

export function keepNewest(entries: readonly LogEntry[], more: readonly LogEntry[] = []): LogEntry[] {
  const all = more.length ? [...entries, ...more] : [...entries];
  return all.length > MAX_ENTRIES ? all.slice(all.length - MAX_ENTRIES) : all;
}

export function visibleEntries(entries: readonly LogEntry[], search: string): LogEntry[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...entries];
  return entries.filter((e) => e.message.toLowerCase().includes(q) || e.source.toLowerCase().includes(q));
}

export function errorCount(entries: readonly LogEntry[]): number {
  return entries.filter((e) => e.level === "error").length;
}

export function entryLine(e: LogEntry): string {
  const time = e.time === null ? "" : new Date(e.time).toISOString();
  return `${time} ${levelLabel(e.level)} ${e.source ? `${e.source}: ` : ""}${e.message}`.trim();
}

export function entriesText(entries: readonly LogEntry[]): string {
  return entries.map(entryLine).join("\n");
}

export function assistantRequest(entries: readonly LogEntry[], source: LogSource): { question: string; attachment: string; attachmentTitle: string } {
  return {
    question: errorCount(entries) > 0 ? "What do these errors mean, and how do I fix them?" : "Is anything wrong in these log entries?",
    attachment: entriesText(entries.slice(-ASSISTANT_ENTRIES)),
    attachmentTitle: `Log entries (${source.kind === "journal" ? "journal" : source.path})`,
  };
}

export function footerText(visible: number, loaded: number, searching: boolean): string {
  return searching ? `${visible} of ${loaded} entries` : `${loaded} entries`;
}

// The message cut around the first occurrence of the search text, for highlighting as text.
export function highlightParts(message: string, search: string): [string, string, string] | null {
  const q = search.trim().toLowerCase();
  if (!q) return null;
  const at = message.toLowerCase().indexOf(q);
  if (at < 0) return null;
  return [message.slice(0, at), message.slice(at, at + q.length), message.slice(at + q.length)];
}

export function timeOfDay(time: number | null): string {
  if (time === null) return "";
  return new Date(time).toLocaleTimeString(undefined, { hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export interface Bucket {
  errors: number;
  warnings: number;
  others: number;
}

// Null when fewer than two entries carry a time: there is no span to draw.
export function timelineBuckets(entries: readonly LogEntry[]): Bucket[] | null {
  const timed = entries.filter((e): e is LogEntry & { time: number } => e.time !== null);
  if (timed.length < 2) return null;
  let first = Infinity;
  let last = -Infinity;
  for (const e of timed) {
    first = Math.min(first, e.time);
    last = Math.max(last, e.time);
  }
  const span = Math.max(1, last - first);
  const buckets: Bucket[] = Array.from({ length: TIMELINE_BUCKETS }, () => ({ errors: 0, warnings: 0, others: 0 }));
  for (const e of timed) {
    const b = buckets[Math.min(TIMELINE_BUCKETS - 1, Math.floor(((e.time - first) / span) * TIMELINE_BUCKETS))];
    if (e.level === "error") b.errors++;
    else if (e.level === "warning") b.warnings++;
    else b.others++;
  }
  return buckets;
}

export function newRuleNameError(name: string): string | null {
  return /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name) ? null : "Name the rule with letters, digits, '.', '_' and '-'.";
}

export function splitPaths(text: string): string[] {
  return text.split(/\s+/).filter((p) => p !== "");
}

export function lastPart(path: string): string {
  return path.split("/").pop() ?? path;
}

export function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}
