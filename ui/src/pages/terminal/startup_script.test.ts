import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openStartupRoute, snippetsShownAtStart, takeTerminalScript } from "../../state/startup_route";
import { initialViewState, viewStore } from "../../state/view";
import { runStartupScript } from "./startup_script";

// What the script did, with the time of each step in milliseconds.
function recorder() {
  const log: [number, string][] = [];
  const at = (what: string) => log.push([Date.now(), what]);
  return {
    log,
    actions: {
      send: (text: string) => at(`send ${JSON.stringify(text)}`),
      splitRight: () => at("split right"),
      openMenu: (left: number, top: number) => at(`menu ${left},${top}`),
      find: (text: string) => at(`find ${text}`),
    },
  };
}

describe("scripted terminal start-up", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it("runs every step the route names at its time, the listing first", () => {
    const { log, actions } = recorder();
    runStartupScript("menu+exit+split+find:etc passwd", actions);
    vi.advanceTimersByTime(2499);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(10_000);
    expect(log).toEqual([
      [2500, 'send "ls -l /etc | head -40\\r"'],
      [3500, "split right"],
      [4000, 'send "exit\\r"'],
      [4500, "menu 260,120"],
      [6000, "find etc passwd"],
    ]);
  });

  it("leaves out the steps the route does not name, and the find bar for an empty text", () => {
    const cases: [string, string[]][] = [
      ["find:", ['send "ls -l /etc | head -40\\r"']],
      ["split", ['send "ls -l /etc | head -40\\r"', "split right"]],
      ["exit", ['send "ls -l /etc | head -40\\r"', 'send "exit\\r"']],
      ["menu", ['send "ls -l /etc | head -40\\r"', "menu 260,120"]],
    ];
    for (const [route, steps] of cases) {
      const { log, actions } = recorder();
      runStartupScript(route, actions);
      vi.runAllTimers();
      expect(log.map(([, what]) => what), route).toEqual(steps);
    }
  });
});

describe("start-up route", () => {
  beforeEach(() => viewStore.set(initialViewState()));

  it("hands a terminal script to the first page that asks, once", () => {
    openStartupRoute("split,find:x");
    expect(snippetsShownAtStart()).toBe(false);
    expect(takeTerminalScript()).toBe("split,find:x");
    expect(takeTerminalScript()).toBeNull();
  });

  it("keeps other routes away from the terminal script", () => {
    for (const route of ["snippets", "overview", "find"]) {
      openStartupRoute(route);
      expect(takeTerminalScript(), route).toBeNull();
      expect(snippetsShownAtStart(), route).toBe(route === "snippets");
    }
  });

  it("opens a local terminal for \"local\" and ignores a reply that is not a text", () => {
    openStartupRoute(null);
    openStartupRoute(7);
    expect(viewStore.get().localTerms).toEqual([]);
    openStartupRoute("local");
    expect(viewStore.get().localTerms).toEqual([{ id: "local:1", title: "Local" }]);
    expect(viewStore.get().active).toBe("local:1");
  });
});
