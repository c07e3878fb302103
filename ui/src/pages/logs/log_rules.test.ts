import { describe, expect, it } from "vitest";
import type { LogEntry } from "../../api/logs";
import {
  assistantRequest,
  entriesText,
  errorCount,
  footerText,
  highlightParts,
  keepNewest,
  newRuleNameError,
  sourceFromKey,
  sourceKey,
  splitPaths,
  startSource,
  timelineBuckets,
  visibleEntries,
} from "./log_rules";

const entry = (over: Partial<LogEntry>): LogEntry => ({ time: null, level: "info", source: "", message: "", ...over });

describe("sources", () => {
  it("encodes the picker's value and reads it back", () => {
    for (const source of [{ kind: "journal", unit: null }, { kind: "journal", unit: "nginx.service" }, { kind: "file", path: "/var/log/a:b.log" }] as const)
      expect(sourceFromKey(sourceKey(source))).toEqual(source);
    expect(sourceKey({ kind: "journal", unit: null })).toBe("j");
  });

  it("opens on the first file without a journal and says so when there is nothing", () => {
    const journal = { kind: "journal", unit: null } as const;
    expect(startSource({ hasJournal: true, units: [], files: ["/var/log/dpkg.log"] }, journal)).toEqual({ source: journal, error: null });
    expect(startSource({ hasJournal: false, units: [], files: ["/var/log/dpkg.log"] }, journal).source).toEqual({ kind: "file", path: "/var/log/dpkg.log" });
    expect(startSource({ hasJournal: false, units: [], files: [] }, journal).error).toBe("No systemd journal and no readable log files in /var/log.");
  });
});

describe("entries", () => {
  it("keeps the newest 5000, also as followed entries arrive", () => {
    const many = Array.from({ length: 5003 }, (_, i) => entry({ message: `m${i}` }));
    const kept = keepNewest(many);
    expect(kept).toHaveLength(5000);
    expect(kept[0].message).toBe("m3");
    const more = keepNewest(kept, [entry({ message: "new" })]);
    expect(more).toHaveLength(5000);
    expect(more[0].message).toBe("m4");
    expect(more[4999].message).toBe("new");
  });

  it("searches message and source in any letter case and counts the visible errors", () => {
    const list = [entry({ source: "NGINX", message: "start" }), entry({ level: "error", message: "nginx failed" }), entry({ level: "error", message: "disk" })];
    const shown = visibleEntries(list, "  Nginx ");
    expect(shown).toHaveLength(2);
    expect(errorCount(shown)).toBe(1);
    expect(visibleEntries(list, "  ")).toHaveLength(3);
    expect(footerText(2, 3, true)).toBe("2 of 3 entries");
    expect(footerText(2, 3, false)).toBe("3 entries");
  });

  it("writes each entry as a trimmed line: ISO time, level label, source and message", () => {
    const text = entriesText([
      entry({ time: Date.UTC(2026, 0, 2, 3, 4, 5, 6), level: "error", source: "sshd", message: "Failed password " }),
      entry({ level: "warning", message: "no time, no source" }),
      entry({ level: "notice", source: "kernel", message: "" }),
    ]);
    expect(text).toBe("2026-01-02T03:04:05.006Z ERROR sshd: Failed password\nWARN no time, no source\nNOTICE kernel:");
  });

  it("splits the message around the first match only, case kept", () => {
    expect(highlightParts("Error: an ERROR", "error")).toEqual(["", "Error", ": an ERROR"]);
    expect(highlightParts("<b>x</b>", " b>x ")).toEqual(["<", "b>x", "</b>"]);
    expect(highlightParts("abc", "")).toBeNull();
    expect(highlightParts("abc", "z")).toBeNull();
  });

  it("asks the assistant about the last 300 visible entries", () => {
    const list = Array.from({ length: 310 }, (_, i) => entry({ message: `m${i}` }));
    const calm = assistantRequest(list, { kind: "file", path: "/var/log/syslog" });
    expect(calm.question).toBe("Is anything wrong in these log entries?");
    expect(calm.attachmentTitle).toBe("Log entries (/var/log/syslog)");
    expect(calm.attachment.split("\n")).toHaveLength(300);
    expect(calm.attachment.startsWith("INFO m10\n")).toBe(true);
    const alarmed = assistantRequest([entry({ level: "error", message: "x" })], { kind: "journal", unit: "nginx.service" });
    expect(alarmed.question).toBe("What do these errors mean, and how do I fix them?");
    expect(alarmed.attachmentTitle).toBe("Log entries (journal)");
  });
});

describe("timeline", () => {
  it("needs two timed entries", () => {
    expect(timelineBuckets([entry({ time: 5 }), entry({})])).toBeNull();
  });

  it("spreads entries over 60 buckets from the earliest to the latest, the last in bucket 59", () => {
    const t0 = 1_000_000;
    const buckets = timelineBuckets([
      entry({ time: t0, level: "error" }),
      entry({ time: t0 + 59_999, level: "warning" }),
      entry({ time: t0 + 30_000, level: "debug" }),
      entry({ time: t0 + 60_000, level: "notice" }),
      entry({ time: t0 + 60_000, level: "error" }),
      entry({ level: "error" }),
    ])!;
    expect(buckets).toHaveLength(60);
    expect(buckets[0]).toEqual({ errors: 1, warnings: 0, others: 0 });
    expect(buckets[30]).toEqual({ errors: 0, warnings: 0, others: 1 });
    expect(buckets[59]).toEqual({ errors: 1, warnings: 1, others: 1 });
    expect(buckets.reduce((n, b) => n + b.errors + b.warnings + b.others, 0)).toBe(5);
  });

  it("puts entries of one instant into the first and last bucket of a 1 ms span", () => {
    const buckets = timelineBuckets([entry({ time: 7 }), entry({ time: 7 })])!;
    expect(buckets[0].others).toBe(2);
  });
});

describe("new rule", () => {
  it.each([
    ["my-app", null],
    ["a.b_c-1", null],
    ["9lives", null],
    ["", "Name the rule with letters, digits, '.', '_' and '-'."],
    ["-app", "Name the rule with letters, digits, '.', '_' and '-'."],
    [" app", "Name the rule with letters, digits, '.', '_' and '-'."],
    ["my app", "Name the rule with letters, digits, '.', '_' and '-'."],
    ["../x", "Name the rule with letters, digits, '.', '_' and '-'."],
    [".hidden", "Name the rule with letters, digits, '.', '_' and '-'."],
  ])("name %j", (name, error) => expect(newRuleNameError(name)).toBe(error));

  it("splits the log files at runs of white space", () => {
    expect(splitPaths("  /srv/a.log \n\t/srv/b/*.log  ")).toEqual(["/srv/a.log", "/srv/b/*.log"]);
    expect(splitPaths("   ")).toEqual([]);
  });
});
