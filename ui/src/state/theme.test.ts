import { describe, expect, it } from "vitest";
import { accentBase, accentColours, resolveTheme } from "./theme";

describe("theme", () => {
  it.each([
    ["Dark", false, "dark"],
    ["Light", true, "light"],
    ["System", true, "dark"],
    ["System", false, "light"],
    [undefined, true, "dark"],
    ["dark", false, "light"],
  ])("themeMode %j with a dark desktop %j applies %s", (mode, systemDark, theme) =>
    expect(resolveTheme(mode, systemDark)).toBe(theme),
  );

  it.each([
    ["#a550d6", "#a550d6"],
    ["#A550D6", "#a550d6"],
    ["system", "#4f6bff"],
    ["#12345", "#4f6bff"],
    ["#1234567", "#4f6bff"],
    ["red", "#4f6bff"],
    [undefined, "#4f6bff"],
  ])("accent %j gives the base %s", (hex, base) => expect(accentBase(hex)).toBe(base));

  it("mixes the accent with white in the dark theme and with black for the light hover", () => {
    expect(accentColours("#000000", "dark")).toEqual({ accent: "rgb(56, 56, 56)", accentHover: "rgb(31, 31, 31)", accentBg: "rgba(0, 0, 0, 0.2)" });
    expect(accentColours("#ffffff", "light")).toEqual({ accent: "#ffffff", accentHover: "rgb(230, 230, 230)", accentBg: "rgba(255, 255, 255, 0.12)" });
  });
});
