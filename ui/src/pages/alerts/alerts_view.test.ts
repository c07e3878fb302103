import { describe, expect, it } from "vitest";
import { minuteLabel, shortLabel, sinceText, stepThreshold, withRule } from "./alerts_view";

describe("alerts view", () => {
  it.each([
    [59.4, "59 s"],
    [59.6, "1 min"],
    [3599, "59 min"],
    [3600, "1 h 0 min"],
    [7385, "2 h 3 min"],
    [-10, "0 s"],
  ])("%d s since", (elapsed, text) => expect(sinceText(1000, 1000 + elapsed)).toBe(text));

  it("labels, steps and the changed list", () => {
    expect(shortLabel("disk")).toBe("Root disk");
    expect(shortLabel("failedUnits")).toBe("A systemd service failed");
    expect(minuteLabel(0)).toBe("Immediately");
    expect(minuteLabel(15)).toBe("for 15 min");
    expect([stepThreshold(12, -1), stepThreshold(97, 1), stepThreshold(50, 1)]).toEqual([10, 99, 55]);
    const rules = [
      { kind: "cpu" as const, threshold: 90, minutes: 5, enabled: true },
      { kind: "disk" as const, threshold: 85, minutes: 0, enabled: true },
    ];
    expect(withRule(rules, 1, { enabled: false })).toEqual([rules[0], { ...rules[1], enabled: false }]);
  });
});
