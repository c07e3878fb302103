import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Server } from "../../api/servers";
import { makeServer } from "../../state/fixtures";
import { click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { LibraryPage } from "./LibraryPage";

// The test document lays nothing out: the list's scroll box and the grid get a size (three
// columns of cards, a few rows in view) and a table row its height, so that the drawn part is
// what a window would show.
const sizes: Record<string, { width: number; height: number }> = {
  "library-list": { width: 1000, height: 600 },
  "card-grid": { width: 960, height: 0 },
};
const original = {
  clientWidth: Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth"),
  clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
};
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight");
function sized(which: "width" | "height", descriptor: PropertyDescriptor | undefined): PropertyDescriptor {
  return {
    configurable: true,
    get(this: Element) {
      for (const [name, size] of Object.entries(sizes)) if (this.classList.contains(name)) return size[which];
      return descriptor?.get?.call(this) ?? 0;
    },
  };
}
beforeAll(() => {
  Object.defineProperty(Element.prototype, "clientWidth", sized("width", original.clientWidth));
  Object.defineProperty(Element.prototype, "clientHeight", sized("height", original.clientHeight));
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.tagName === "TR" ? 43 : (offsetHeight?.get?.call(this) ?? 0);
    },
  });
});
afterAll(() => {
  for (const [key, descriptor] of Object.entries(original)) if (descriptor) Object.defineProperty(Element.prototype, key, descriptor);
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, "offsetHeight", offsetHeight);
});

// Three hundred servers named s0000 … s0299, every tenth tagged "eu-west".
const fleet: Server[] = Array.from({ length: 300 }, (_, i) =>
  makeServer({ id: `id${i}`, name: `s${String(i).padStart(4, "0")}`, tags: i % 10 === 0 ? ["eu-west"] : [] }),
);

let view: Rendered;
const cards = () => [...view.container.querySelectorAll(".server-card")].map((c) => c.querySelector("b")!.textContent);
const list = () => view.container.querySelector<HTMLElement>(".library-list")!;

async function scrollTo(top: number) {
  await act(async () => {
    list().scrollTop = top;
    list().dispatchEvent(new Event("scroll"));
  });
  await flush();
}

beforeEach(async () => {
  installBackend({ fleet_snapshots: () => ({}) });
  localStorage.removeItem("library.layout");
  viewStore.set({ servers: fleet, conns: {}, live: {}, loaded: true });
});

afterEach(() => view.unmount());

// A few hundred cards drawn in the test document take seconds on a busy machine.
describe("the library at scale", { timeout: 30_000 }, () => {
  it("draws a screenful of cards, in order, and the right ones after a scroll and a filter", async () => {
    view = await render(<LibraryPage />);
    await flush();
    const first = cards();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(40);
    expect(first.slice(0, 4)).toEqual(["s0000", "s0001", "s0002", "s0003"]);

    // Row 40 of three cards each: the servers 120 on are there, the first ones gone.
    const rowHeight = 178 + 12;
    await scrollTo(40 * rowHeight);
    expect(cards()).toContain("s0120");
    expect(cards()).not.toContain("s0000");

    // Filtered, the list starts over with what matches, and a scroll moves within those.
    await typeInto(view.container.querySelector<HTMLInputElement>(".search-field input")!, "eu-west");
    await scrollTo(0);
    expect(cards().slice(0, 3)).toEqual(["s0000", "s0010", "s0020"]);
    expect(cards().every((name) => Number(name.slice(1)) % 10 === 0)).toBe(true);
    await scrollTo(5 * rowHeight);
    expect(cards()).toContain("s0150");
    expect(cards()).not.toContain("s0000");
  });

  it("keeps a card's focus when other servers move it to another row", async () => {
    view = await render(<LibraryPage />);
    await flush();
    const edit = () => view.container.querySelector<HTMLButtonElement>("button[aria-label='Edit s0002']")!;
    const focused = edit();
    focused.focus();
    // A server that sorts first pushes every card one place on: s0002 moves to the next row.
    await act(async () => viewStore.set({ servers: [makeServer({ id: "new", name: "a-first" }), ...fleet] }));
    await flush();
    expect(cards().slice(0, 4)).toEqual(["a-first", "s0000", "s0001", "s0002"]);
    expect(edit()).toBe(focused);
    expect(document.activeElement).toBe(focused);
  });

  it("sorts the whole list, not only the rows in view", async () => {
    localStorage.setItem("library.layout", "list");
    const busy = fleet.length - 1;
    viewStore.set({
      conns: { [`id${busy}`]: { state: "connected", sudoMode: "root" }, id5: { state: "connected", sudoMode: "root" } },
      live: { [`id${busy}`]: { cpu: [97], mem: [10] }, id5: { cpu: [3], mem: [10] } },
    });
    view = await render(<LibraryPage />);
    await flush();
    const rows = () => [...view.container.querySelectorAll(".library tbody tr:not(.spacer)")].map((r) => r.querySelector("b")!.textContent);
    expect(rows().length).toBeLessThan(60);
    expect(rows()).not.toContain("s0299");
    await click([...view.container.querySelectorAll("th")].find((th) => th.textContent === "CPU")!);
    expect(rows().slice(0, 2)).toEqual(["s0299", "s0005"]);
  });
});
