import { describe, expect, it } from "vitest";
import { fontChoices, portFromField, stepDown, stepUp, terminalFonts } from "./settings_rules";

const size = { min: 9, max: 28, step: 1 };
const scrollback = { min: 1000, max: 100000, step: 1000 };

describe("steppers", () => {
  it.each([
    [28, size, 27, null],
    [40, size, 39, null],
    [9, size, null, 10],
    [5, size, null, 6],
    [1500, scrollback, 1000, 2500],
    [99500, scrollback, 98500, 100000],
  ])("%d: down %j, up %j", (value, range, down, up) => {
    expect(stepDown(value, range)).toBe(down);
    expect(stepUp(value, range)).toBe(up);
  });
});

describe("default SSH port field", () => {
  it.each([
    ["2", 2],
    ["2222", 2222],
    ["22a", 22],
    ["", null],
    ["abc", null],
    ["0", null],
    ["65536", null],
    ["65535", 65535],
  ])("%j sends %j", (text, port) => expect(portFromField(text)).toBe(port));
});

describe("terminal fonts", () => {
  it("keeps a stored font that is not offered as the last choice", () => {
    expect(fontChoices("Menlo")).toEqual(terminalFonts);
    expect(fontChoices("Iosevka")).toEqual([...terminalFonts, "Iosevka"]);
  });
});
