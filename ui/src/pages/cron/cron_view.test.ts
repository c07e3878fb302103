import { describe, expect, it } from "vitest";
import {
  clockOffset,
  envProblem,
  hasUnescapedPercent,
  jobLogEntries,
  loggedCommand,
  nextCell,
  relativeTime,
  scheduleToSend,
  initialForm,
  formFromDetected,
  serverTimeText,
  suspectMessage,
  unrecognisedWarning,
} from "./cron_view";

describe("cron page rules", () => {
  it("measures the server clock, ignoring differences under 2 seconds", () => {
    expect(clockOffset(1001.5, 1_000_000, 1_000_000)).toBe(0);
    expect(clockOffset(1003, 1_000_000, 1_000_000)).toBe(3);
  });

  it("writes server times in the zone or by the offset", () => {
    expect(serverTimeText(1736240700, { zone: "UTC", offsetSeconds: 0 })).toBe("Tue 7 Jan 2025 09:05:00");
    expect(serverTimeText(1736240700, { zone: "", offsetSeconds: 3600 })).toBe("Tue 7 Jan 2025 10:05:00");
    expect(serverTimeText(1736240700, { zone: "Europe/Berlin", offsetSeconds: 0 })).toBe("Tue 7 Jan 2025 10:05:00");
    // One form of the names, the back end's: "Sep" (British English has "Sept"), midnight as 00.
    expect(serverTimeText(1757977200, { zone: "Europe/London", offsetSeconds: 0 })).toBe("Tue 16 Sep 2025 00:00:00");
    expect(serverTimeText(1757977200, { zone: "", offsetSeconds: 3600 })).toBe("Tue 16 Sep 2025 00:00:00");
    expect(serverTimeText(1757977200, { zone: "Asia/Tokyo", offsetSeconds: 0 })).toBe("Tue 16 Sep 2025 08:00:00");
  });

  it("words relative times", () => {
    expect(relativeTime(59)).toBe("in under a minute");
    expect(relativeTime(90 * 60)).toBe("in 1h 30m");
    expect(relativeTime(47 * 3600)).toBe("in 47h 0m");
    expect(relativeTime(49 * 3600)).toBe("in 2 days");
    expect(relativeTime(-5)).toBe("in under a minute");
    expect(relativeTime(5 * 60)).toBe("in 5 min");
  });

  it("shows the first run still ahead, at boot, or disabled", () => {
    const next = [
      { epoch: 100, text: "a" },
      { epoch: 200, text: "b" },
    ];
    expect(nextCell({ enabled: true, expression: "* * * * *", next }, 150)).toEqual({ kind: "run", run: next[1] });
    expect(nextCell({ enabled: true, expression: "@reboot", next: [] }, 0)).toEqual({ kind: "boot" });
    expect(nextCell({ enabled: false, expression: "@reboot", next }, 0)).toEqual({ kind: "disabled" });
    expect(nextCell({ enabled: true, expression: "0 0 31 2 *", next: [] }, 0)).toEqual({ kind: "never" });
  });

  it("follows cron's percent rule", () => {
    expect(hasUnescapedPercent("date +%F")).toBe(true);
    expect(hasUnescapedPercent("date +\\%F")).toBe(false);
    expect(hasUnescapedPercent("a\\\\%b")).toBe(true);
    expect(loggedCommand("backup.sh % arg")).toBe("backup.sh");
    expect(loggedCommand("date +\\%F")).toBe("date +%F");
    const entries = [
      { time: null, rawTime: "x", user: "root", command: "backup.sh" },
      { time: null, rawTime: "y", user: "bob", command: "backup.sh" },
      { time: null, rawTime: "z", user: "root", command: "other" },
    ];
    expect(jobLogEntries(entries, { command: "backup.sh % arg", runsAs: "root" })).toEqual([entries[0]]);
  });

  it("keeps an untouched schedule's own text", () => {
    const detected = { kind: "daily", hour: 9, minute: 30 } as const;
    const form = formFromDetected(initialForm("30  9 * * *"), detected);
    expect(scheduleToSend(form, detected, "30  9 * * *")).toEqual({ kind: "custom", expression: "30  9 * * *" });
    expect(scheduleToSend({ ...form, hour: 10 }, detected, "30  9 * * *")).toEqual({ kind: "daily", hour: 10, minute: 30 });
    const custom = formFromDetected(initialForm("0,30 * * * *"), { kind: "custom", expression: "0,30 * * * *" });
    expect(scheduleToSend(custom, { kind: "custom", expression: "0,30 * * * *" }, "0,30 * * * *")).toEqual({ kind: "custom", expression: "0,30 * * * *" });
  });

  it("checks variables", () => {
    expect(envProblem("1PATH", "x")).toMatch(/cannot start with a digit/);
    expect(envProblem("X", " a\"'")).toMatch(/both kinds of quote/);
    expect(envProblem("X", "a\"b'c")).toBeNull();
    expect(envProblem("X", "a\nb")).toBe("The value must be a single line.");
  });

  it("words warnings", () => {
    expect(unrecognisedWarning(1)).toBe("1 line in this crontab could not be interpreted and is left untouched. Use Edit raw to see it.");
    expect(unrecognisedWarning(2)).toBe("2 lines in this crontab could not be interpreted and are left untouched. Use Edit raw to see them.");
    const lines: [number, string][] = Array.from({ length: 8 }, (_, i) => [i + 1, `bad ${i}`]);
    expect(suspectMessage(lines).split("\n")).toHaveLength(8);
  });
});
