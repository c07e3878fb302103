import { describe, expect, it } from "vitest";
import type { ActivityEntry } from "../../api/activity";
import { copyText, filterEntries, lookOf, serverNames, timeText } from "./activity_view";

const entry = (id: string, fields: Partial<ActivityEntry>): ActivityEntry => ({
  id,
  date: "2026-01-01T10:00:00Z",
  server: "",
  title: "",
  detail: "",
  kind: "info",
  ...fields,
});

const log = [
  entry("1", { kind: "info", title: "Connected", server: "web" }),
  entry("2", { kind: "task", title: "Install", server: "web", command: "sudo apt-get install nginx" }),
  entry("3", { kind: "success", title: "Done", server: "db" }),
  entry("4", { kind: "error", title: "Failed", detail: "No route", server: "db" }),
  entry("5", { kind: "alert", title: "CPU high", server: "old-box" }),
  entry("6", { kind: "warning", title: "Disk", server: "" }),
];

const ids = (list: ActivityEntry[]) => list.map((e) => e.id);

describe("activity filters", () => {
  it.each([
    ["all", "", "", ["1", "2", "3", "4", "5", "6"]],
    ["changes", "", "", ["2", "3"]],
    ["problems", "", "", ["4", "5", "6"]],
    ["all", "web", "SUDO", ["2"]],
    ["all", "db", "route", ["4"]],
    ["problems", "web", "", []],
    ["all", "", "  old-BOX ", ["5"]],
  ] as const)("%s, server %j, search %j", (category, server, search, expected) =>
    expect(ids(filterEntries(log, category, server, search))).toEqual(expected),
  );

  it("offers every distinct server of the log in code-point order", () => {
    expect(serverNames([...log, entry("7", { server: "Zeta" })])).toEqual(["Zeta", "db", "old-box", "web"]);
  });
});

describe("activity rows", () => {
  it("copies the command, else the title and detail", () => {
    expect(copyText(log[1])).toBe("sudo apt-get install nginx");
    expect(copyText(log[3])).toBe("Failed: No route");
  });

  it("shows only the time for today and month, day, hour and minute for earlier days", () => {
    const now = new Date(2026, 0, 2, 15, 0, 0);
    const today = new Date(2026, 0, 2, 9, 5, 0);
    const earlier = new Date(2025, 11, 30, 9, 5, 0);
    expect(timeText(today.toISOString(), now)).toBe(today.toLocaleTimeString());
    const text = timeText(earlier.toISOString(), now);
    expect(text).toBe(earlier.toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }));
    expect(text).not.toContain("2025");
  });

  it("shows unknown kinds as info", () => expect(lookOf("nonsense")).toEqual(lookOf("info")));
});
