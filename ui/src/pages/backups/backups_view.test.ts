import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { BackupPlan } from "../../api/backups";
import { keepFromText, minuteChoices, newPlan, nextRun, planToSave, relativeTime, scheduleText, whatText, withKind } from "./backups_view";

const plan = (over: Partial<BackupPlan>): BackupPlan => ({ ...newPlan("ab12cd34"), ...over });
const local = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s);

describe("schedule text", () => {
  it("names the hour, day or weekday with two-digit times", () => {
    expect(scheduleText(plan({ frequency: "Hourly", minute: 5 }))).toBe("Every hour at :05");
    expect(scheduleText(plan({ frequency: "Daily", hour: 3, minute: 0 }))).toBe("Every day at 03:00");
    expect(scheduleText(plan({ frequency: "Weekly", weekday: 6, hour: 23, minute: 30 }))).toBe("Every Saturday at 23:30");
  });
});

describe("next run", () => {
  it("is computed in local time from the current minute", () => {
    const daily = plan({ frequency: "Daily", hour: 3, minute: 0 });
    expect(nextRun(daily, local(2026, 3, 10, 2, 59, 30))).toEqual(local(2026, 3, 10, 3, 0));
    expect(nextRun(daily, local(2026, 3, 10, 3, 0, 10))).toEqual(local(2026, 3, 11, 3, 0));
    const hourly = plan({ frequency: "Hourly", minute: 15 });
    expect(nextRun(hourly, local(2026, 3, 10, 23, 20))).toEqual(local(2026, 3, 11, 0, 15));
    expect(nextRun(hourly, local(2026, 3, 10, 23, 10))).toEqual(local(2026, 3, 10, 23, 15));
    // 10 March 2026 is a Tuesday.
    const weekly = plan({ frequency: "Weekly", weekday: 1, hour: 9, minute: 5 });
    expect(nextRun(weekly, local(2026, 3, 10, 12, 0))).toEqual(local(2026, 3, 16, 9, 5));
    expect(nextRun(plan({ frequency: "Weekly", weekday: 2, hour: 9, minute: 5 }), local(2026, 3, 10, 9, 5))).toEqual(
      local(2026, 3, 17, 9, 5),
    );
  });

  it("shows as a relative time", () => {
    const now = local(2026, 3, 10, 2, 59, 30).getTime();
    const daily = plan({ frequency: "Daily", hour: 3, minute: 0 });
    expect(relativeTime(nextRun(daily, new Date(now)).getTime(), now)).toBe("in 1 min");
    const later = local(2026, 3, 10, 3, 0, 10).getTime();
    expect(relativeTime(nextRun(daily, new Date(later)).getTime(), later)).toBe("in 24 h");
  });
});

describe("next run on the desktop's clock", () => {
  // A zone away from UTC, so a schedule read in UTC would give another time.
  beforeAll(() => {
    vi.stubEnv("TZ", "America/New_York");
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });
  afterEach(() => vi.useRealTimers());

  it("takes the current minute from the clock and the hour in local time", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    // 02:58:30 on 10 March 2026 in New York (daylight saving time, UTC-4).
    vi.setSystemTime(Date.UTC(2026, 2, 10, 6, 58, 30));
    const daily = plan({ frequency: "Daily", hour: 3, minute: 0 });
    expect(nextRun(daily).getTime()).toBe(Date.UTC(2026, 2, 10, 7, 0));
    expect(relativeTime(nextRun(daily).getTime())).toBe("in 2 min");
    // Across the change to daylight saving time (02:00 on 8 March): 03:00 on 7 March was 08:00
    // UTC, 03:00 on 8 March is 07:00 UTC.
    vi.setSystemTime(Date.UTC(2026, 2, 7, 12, 0));
    expect(nextRun(daily).getTime()).toBe(Date.UTC(2026, 2, 8, 7, 0));
    const weekly = plan({ frequency: "Weekly", weekday: 0, hour: 23, minute: 30 });
    // Saturday 7 March 23:45 local is Sunday 04:45 UTC: the next Sunday 23:30 is the next day's.
    vi.setSystemTime(Date.UTC(2026, 2, 8, 4, 45));
    expect(nextRun(weekly).getTime()).toBe(Date.UTC(2026, 2, 9, 3, 30));
  });
});

describe("relative time", () => {
  it("uses minutes, hours and days, at least one minute", () => {
    const now = 1_000_000_000_000;
    expect(relativeTime(now, now)).toBe("in 1 min");
    expect(relativeTime(now - 10_000, now)).toBe("1 min ago");
    expect(relativeTime(now - 59 * 60_000, now)).toBe("59 min ago");
    expect(relativeTime(now - 3600_000, now)).toBe("1 h ago");
    expect(relativeTime(now + 5 * 3600_000, now)).toBe("in 5 h");
    expect(relativeTime(now - 86400_000 * 3, now)).toBe("3 d ago");
  });
});

describe("editor rules", () => {
  it("clears a path when switching to databases and restores a folder when switching back", () => {
    const db = withKind(plan({ target: "/var/www" }), "MySQL / MariaDB");
    expect(db.target).toBe("");
    expect(withKind(db, "Folder").target).toBe("/var/www");
    expect(withKind(plan({ kind: "MySQL / MariaDB", target: "shop" }), "PostgreSQL").target).toBe("shop");
    expect(withKind(plan({ target: "/srv" }), "Folder").target).toBe("/srv");
  });

  it("names an unnamed plan after what it backs up", () => {
    expect(planToSave(plan({ name: "  ", target: "/srv/app/" })).name).toBe("app");
    expect(planToSave(plan({ name: "", target: "/" })).name).toBe("Files");
    expect(planToSave(plan({ name: "", kind: "PostgreSQL", target: "" })).name).toBe("PostgreSQL");
    expect(planToSave(plan({ name: "  Site  " })).name).toBe("Site");
  });

  it("offers the plan's own minute among the usual ones", () => {
    expect(minuteChoices(7)).toEqual([0, 5, 7, 10, 15, 20, 30, 40, 45, 50]);
    expect(minuteChoices(15)).toEqual([0, 5, 10, 15, 20, 30, 40, 45, 50]);
  });

  it("keeps the retention between 1 and 365", () => {
    expect(keepFromText("0")).toBe(1);
    expect(keepFromText("500")).toBe(365);
    expect(keepFromText("")).toBe(1);
    expect(keepFromText("12")).toBe(12);
  });

  it("says which databases a plan dumps", () => {
    expect(whatText(plan({ kind: "PostgreSQL", target: "  " }))).toBe("All PostgreSQL databases");
    expect(whatText(plan({ kind: "MySQL / MariaDB", target: " shop blog " }))).toBe("shop blog");
    expect(whatText(plan({ target: "/var/www" }))).toBe("/var/www");
  });
});
