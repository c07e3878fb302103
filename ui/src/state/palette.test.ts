import { beforeEach, describe, expect, it } from "vitest";
import { makeServer } from "./fixtures";
import { buildPaletteItems, filterPaletteItems } from "./palette";
import { installBackend } from "./test_backend";
import { initialViewState, viewStore, type ViewState } from "./view";

let view: ViewState;

beforeEach(() => {
  installBackend();
  view = {
    ...initialViewState(),
    servers: [makeServer({ id: "a", name: "web-1", host: "10.0.0.1" }), makeServer({ id: "b", name: "term-box", username: "ops" })],
  };
  viewStore.set(view);
});

const titles = (v: ViewState, q = "") => filterPaletteItems(buildPaletteItems(v), q).map((i) => i.title);

describe("palette items", () => {
  it("lists servers, app pages and actions without pages while the library is shown", () => {
    expect(titles(view)).toEqual([
      "web-1",
      "term-box",
      "All Servers",
      "Alerts",
      "Tunnels",
      "Activity",
      "Add Server…",
      "New Local Terminal",
      "Show Tasks",
      "Settings…",
      "Toggle Appearance",
      "Check for Updates…",
    ]);
  });

  it("adds the active server's pages with Ctrl+1..9 on the first nine", () => {
    const items = buildPaletteItems({ ...view, tabs: ["a"], active: "a" });
    const pages = items.filter((i) => i.section === "Go to");
    expect(pages).toHaveLength(17);
    expect(pages.map((p) => p.shortcut)).toEqual([...Array.from({ length: 9 }, (_, i) => `Ctrl+${i + 1}`), ...Array(8).fill(undefined)]);
    expect(pages[0]).toMatchObject({ title: "Overview", subtitle: "web-1" });
  });

  it("offers Reconnect, Copy SSH Command and Ask AI only while the active server is connected", () => {
    const open = { ...view, tabs: ["a"], active: "a" };
    const extra = (v: ViewState) => titles(v).filter((t) => /^(Reconnect|Copy SSH|Ask AI)/.test(t));
    expect(extra({ ...open, conns: { a: { state: "connecting" } } })).toEqual([]);
    expect(extra({ ...open, conns: { a: { state: "connected", sudoMode: "root" } } })).toEqual([
      "Reconnect web-1",
      "Copy SSH Command for web-1",
      "Ask AI about web-1",
    ]);
    const copy = buildPaletteItems({ ...open, conns: { a: { state: "connected", sudoMode: "root" } } }).find((i) => i.id === "action:copySsh");
    expect(copy?.subtitle).toBe("ssh root@10.0.0.1");
  });
});

describe("palette ranking", () => {
  it("puts titles that start with the query before those that only contain it", () => {
    const open = { ...view, tabs: ["a"], active: "a" };
    expect(titles(open, "  TERM ")).toEqual(["term-box", "Terminal", "New Local Terminal"]);
  });

  it("matches the subtitle too, and an empty query keeps every item", () => {
    expect(titles(view, "ops@")).toEqual(["term-box"]);
    expect(titles(view, "library")).toEqual(["All Servers"]);
    expect(titles(view, "   ")).toHaveLength(buildPaletteItems(view).length);
    expect(titles(view, "zzz")).toEqual([]);
  });
});
