// The Cron jobs page's pure rules: the server clock, times and relative times, which next run
// shows, cron's "%" rule, the job form's schedule and the editors' checks.
import type { CronHeader, CrontabJob, CronLogEntry, NextRun, SimpleSchedule, Target } from "../../api/cron";

// Server clock minus desktop clock, from a header read between t0 and t1 (milliseconds).
export function clockOffset(serverEpoch: number, t0: number, t1: number): number {
  const offset = serverEpoch - (t0 + t1) / 2000;
  return Math.abs(offset) < 2 ? 0 : Math.round(offset);
}

const weekdays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

// The date and time in a zone as numbers; the names come from the tables above, since the
// platform's own short names vary ("Sept" in British English).
function zoneParts(epoch: number, zone: string): Record<string, number> | null {
  try {
    const parts = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      day: "numeric",
      month: "numeric",
      year: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
      hourCycle: "h23",
    }).formatToParts(new Date(epoch * 1000));
    const out: Record<string, number> = {};
    for (const p of parts) if (p.type !== "literal") out[p.type] = Number(p.value);
    return out;
  } catch {
    return null;
  }
}

function dateText(year: number, month: number, day: number, hour: number, minute: number, second: number): string {
  const weekday = new Date(Date.UTC(year, month - 1, day)).getUTCDay();
  return `${weekdays[weekday]} ${day} ${months[month - 1]} ${year} ${two(hour)}:${two(minute)}:${two(second)}`;
}

// "Tue 7 Jan 2025 09:05:00" in the server's zone, or by its offset when the zone is unknown.
export function serverTimeText(epoch: number, header: Pick<CronHeader, "zone" | "offsetSeconds">): string {
  if (header.zone) {
    const p = zoneParts(epoch, header.zone);
    if (p) return dateText(p.year, p.month, p.day, p.hour, p.minute, p.second);
  }
  const d = new Date((epoch + header.offsetSeconds) * 1000);
  return dateText(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds());
}

export function relativeTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return "in under a minute";
  if (s >= 2 * 86400) return `in ${Math.floor(s / 86400)} days`;
  if (s >= 3600) return `in ${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  return `in ${Math.floor(s / 60)} min`;
}

export type NextCell = { kind: "disabled" } | { kind: "boot" } | { kind: "never" } | { kind: "run"; run: NextRun };

export function nextCell(job: Pick<CrontabJob, "enabled" | "expression" | "next">, now: number): NextCell {
  if (!job.enabled) return { kind: "disabled" };
  if (job.expression === "@reboot") return { kind: "boot" };
  const run = job.next.find((r) => r.epoch > now);
  return run ? { kind: "run", run } : { kind: "never" };
}

// Cron's walk of a command: a backslash escapes the next character; the first unescaped "%"
// ends the command. Gives the kept part and whether such a "%" exists.
function percentSplit(command: string): { kept: string; found: boolean } {
  let kept = "";
  for (let i = 0; i < command.length; i++) {
    const c = command[i];
    if (c === "\\" && i + 1 < command.length) {
      const next = command[i + 1];
      kept += next === "%" ? "%" : c + next;
      i++;
    } else if (c === "%") {
      return { kept, found: true };
    } else {
      kept += c;
    }
  }
  return { kept, found: false };
}

export function hasUnescapedPercent(command: string): boolean {
  return percentSplit(command).found;
}

// The command as cron logs it.
export function loggedCommand(command: string): string {
  return percentSplit(command).kept.trim();
}

export function jobLogEntries(entries: CronLogEntry[], job: Pick<CrontabJob, "command" | "runsAs"> | null): CronLogEntry[] {
  if (!job) return entries;
  const wanted = loggedCommand(job.command);
  return entries.filter((e) => e.user === job.runsAs && e.command.trim() === wanted);
}

export function targetKey(target: Target): string {
  return target.kind === "mine" ? "mine" : `${target.kind}:${target.value}`;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function unrecognisedWarning(n: number): string {
  const one = n === 1;
  return `${n} ${one ? "line" : "lines"} in this crontab could not be interpreted and ${one ? "is" : "are"} left untouched. Use Edit raw to see ${one ? "it" : "them"}.`;
}

export type ScheduleKind = SimpleSchedule["kind"];

export const scheduleKinds: [ScheduleKind, string][] = [
  ["everyMinutes", "Every N minutes"],
  ["hourly", "Every hour"],
  ["daily", "Every day"],
  ["weekly", "Every week"],
  ["monthly", "Every month"],
  ["reboot", "At reboot"],
  ["custom", "Custom expression"],
];

export interface ScheduleForm {
  kind: ScheduleKind;
  n: number;
  minute: number;
  hour: number;
  days: number[];
  day: number;
  custom: string;
}

export function initialForm(expression: string | null): ScheduleForm {
  return { kind: "daily", n: 5, minute: 0, hour: 3, days: [1], day: 1, custom: expression ?? "0 3 * * *" };
}

export function formFromDetected(form: ScheduleForm, detected: SimpleSchedule): ScheduleForm {
  const next = { ...form, kind: detected.kind };
  if ("n" in detected) next.n = detected.n;
  if ("minute" in detected) next.minute = detected.minute;
  if ("hour" in detected) next.hour = detected.hour;
  if ("days" in detected) next.days = detected.days;
  if ("day" in detected) next.day = detected.day;
  return next;
}

export function formSchedule(form: ScheduleForm): SimpleSchedule {
  switch (form.kind) {
    case "everyMinutes":
      return { kind: "everyMinutes", n: form.n };
    case "hourly":
      return { kind: "hourly", minute: form.minute };
    case "daily":
      return { kind: "daily", hour: form.hour, minute: form.minute };
    case "weekly":
      return { kind: "weekly", days: form.days, hour: form.hour, minute: form.minute };
    case "monthly":
      return { kind: "monthly", day: form.day, hour: form.hour, minute: form.minute };
    case "reboot":
      return { kind: "reboot" };
    case "custom":
      return { kind: "custom", expression: form.custom };
  }
}

// What goes to the preview and the save: an untouched simple form keeps the job's own text.
export function scheduleToSend(form: ScheduleForm, detected: SimpleSchedule | null, jobExpression: string | null): SimpleSchedule {
  const schedule = formSchedule(form);
  if (jobExpression !== null && detected && form.kind !== "custom" && JSON.stringify(schedule) === JSON.stringify(detected))
    return { kind: "custom", expression: jobExpression };
  return schedule;
}

export const userNameValid = (user: string) => /^[A-Za-z0-9_.$-]+$/.test(user);
export const cronFileNameValid = (name: string) => /^[A-Za-z0-9_-]{1,64}$/.test(name);

export function envProblem(name: string, value: string): string | null {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) return "A variable name may contain only letters, digits and _ and cannot start with a digit.";
  if (/[\r\n]/.test(value)) return "The value must be a single line.";
  const needsQuoting = value === "" || value.startsWith(" ") || value.endsWith(" ") || value.startsWith('"') || value.startsWith("'");
  if (needsQuoting && value.includes('"') && value.includes("'")) return "cron cannot store a value that needs quoting and contains both kinds of quote.";
  return null;
}

export function suspectMessage(lines: [number, string][]): string {
  return [
    "These lines do not look like valid cron entries:",
    ...lines.slice(0, 6).map(([n, text]) => `Line ${n}: ${text}`),
    "cron can ignore a whole crontab that contains an invalid line. Fix them, or press Save again to install it anyway.",
  ].join("\n");
}
