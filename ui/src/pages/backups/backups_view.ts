// What the Backups page shows of a plan: its schedule in words, its next run, relative times, and
// the editor's rules for the kind switch, the minutes offered, the retention and the saved name.
import type { BackupKind, BackupPlan } from "../../api/backups";

export const dayNames = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

const two = (n: number) => String(n).padStart(2, "0");

export function scheduleText(plan: BackupPlan): string {
  const time = `${two(plan.hour)}:${two(plan.minute)}`;
  switch (plan.frequency) {
    case "Hourly":
      return `Every hour at :${two(plan.minute)}`;
    case "Daily":
      return `Every day at ${time}`;
    case "Weekly":
      return `Every ${dayNames[plan.weekday] ?? "?"} at ${time}`;
  }
}

// The next run in the desktop's local time.
export function nextRun(plan: BackupPlan, now: Date = new Date()): Date {
  const t = new Date(now);
  t.setSeconds(0, 0);
  const next = new Date(t);
  next.setMinutes(plan.minute);
  if (plan.frequency === "Hourly") {
    if (next <= t) next.setHours(next.getHours() + 1);
  } else if (plan.frequency === "Daily") {
    next.setHours(plan.hour);
    if (next <= t) next.setDate(next.getDate() + 1);
  } else {
    next.setHours(plan.hour);
    next.setDate(next.getDate() + ((plan.weekday - next.getDay() + 7) % 7));
    if (next <= t) next.setDate(next.getDate() + 7);
  }
  return next;
}

// "in 5 min", "3 h ago", "2 d ago".
export function relativeTime(epochMs: number, nowMs: number = Date.now()): string {
  const s = Math.round((epochMs - nowMs) / 1000);
  const n = Math.abs(s);
  const amount =
    n < 3600 ? `${Math.max(1, Math.round(n / 60))} min` : n < 86400 ? `${Math.round(n / 3600)} h` : `${Math.round(n / 86400)} d`;
  return s >= 0 ? `in ${amount}` : `${amount} ago`;
}

export function isDatabaseKind(kind: BackupKind): boolean {
  return kind !== "Folder";
}

// What a card says is backed up.
export function whatText(plan: BackupPlan): string {
  if (plan.kind === "Folder") return plan.target;
  const names = plan.target.trim();
  return names || `All ${plan.kind} databases`;
}

// Switching "Back up": a path makes no sense as database names, nor names as a folder.
export function withKind(plan: BackupPlan, kind: BackupKind): BackupPlan {
  let target = plan.target;
  if (target.startsWith("/") && isDatabaseKind(kind)) target = "";
  else if (!target.startsWith("/") && kind === "Folder") target = "/var/www";
  return { ...plan, kind, target };
}

// The plan as it is previewed and saved: the name trimmed, or one taken from what it backs up.
export function planToSave(plan: BackupPlan): BackupPlan {
  const name = plan.name.trim();
  if (name) return { ...plan, name };
  if (plan.kind === "Folder") {
    const parts = plan.target.split("/").filter((p) => p !== "");
    return { ...plan, name: parts[parts.length - 1] ?? "Files" };
  }
  return { ...plan, name: plan.kind };
}

export function minuteChoices(current: number): number[] {
  const base = [0, 5, 10, 15, 20, 30, 40, 45, 50];
  return [...new Set([...base, current])].sort((a, b) => a - b);
}

export function keepFromText(text: string): number {
  const n = Number.parseInt(text, 10);
  if (Number.isNaN(n)) return 1;
  return Math.min(365, Math.max(1, n));
}

export function newPlan(id: string): BackupPlan {
  return { id, name: "", kind: "Folder", target: "/var/www", frequency: "Daily", hour: 3, minute: 0, weekday: 0, keep: 7, remote: "" };
}

export function restoreHint(kind: BackupKind): string {
  switch (kind) {
    case "Folder":
      return "Restore on the server: sudo tar -xzf <archive> -C /   (overwrites the files it contains)";
    case "MySQL / MariaDB":
      return "Restore on the server: gunzip -c <archive> | sudo mysql";
    case "PostgreSQL":
      return "Restore on the server: gunzip -c <archive> | sudo -u postgres psql";
  }
}
