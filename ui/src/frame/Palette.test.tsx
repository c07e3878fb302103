import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { makeServer } from "../state/fixtures";
import { paletteStore } from "../state/palette_state";
import { flush, render, typeInto, type Rendered } from "../state/render";
import { installBackend } from "../state/test_backend";
import { initialViewState, viewStore } from "../state/view";
import { Palette } from "./Palette";

// The test document lays nothing out and scrolls nothing by itself: the list gets the height of
// about a dozen rows, and a scroll asked of an element moves it as a browser would.
const heightOf = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight");
const scrollHeightOf = Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight");
const scrollTo = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo");
const listSize = (original: PropertyDescriptor | undefined, size: (list: Element) => number): PropertyDescriptor => ({
  configurable: true,
  get(this: Element) {
    return this.classList.contains("palette-list") ? size(this) : (original?.get?.call(this) ?? 0);
  },
});
beforeAll(() => {
  Object.defineProperty(Element.prototype, "clientHeight", listSize(heightOf, () => 400));
  Object.defineProperty(Element.prototype, "scrollHeight", listSize(scrollHeightOf, (list) => parseFloat((list.firstElementChild as HTMLElement | null)?.style.height ?? "0") || 0));
  Object.defineProperty(Element.prototype, "scrollTo", {
    configurable: true,
    value(this: Element, options: ScrollToOptions) {
      this.scrollTop = options.top ?? this.scrollTop;
      this.dispatchEvent(new Event("scroll"));
    },
  });
});
afterAll(() => {
  if (heightOf) Object.defineProperty(Element.prototype, "clientHeight", heightOf);
  if (scrollHeightOf) Object.defineProperty(Element.prototype, "scrollHeight", scrollHeightOf);
  if (scrollTo) Object.defineProperty(Element.prototype, "scrollTo", scrollTo);
  else delete (Element.prototype as { scrollTo?: unknown }).scrollTo;
});

const servers = Array.from({ length: 300 }, (_, i) => makeServer({ id: `id${i}`, name: `s${String(i).padStart(4, "0")}` }));

let view: Rendered;
const options = () => [...view.container.querySelectorAll("[role=option]")];
const selected = () => view.container.querySelector("[role=option][aria-selected=true] .palette-title")?.textContent;

async function press(key: string, times = 1) {
  const input = view.container.querySelector("input")!;
  for (let i = 0; i < times; i++)
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
}

beforeEach(async () => {
  installBackend({ server_connect: () => new Promise(() => {}) });
  viewStore.set({ ...initialViewState(), servers, loaded: true });
  view = await render(<Palette />);
  await act(async () => paletteStore.set({ open: true, query: "", selected: 0 }));
  await flush();
});

afterEach(() => view.unmount());

// Forty key presses, each drawn in the test document, take seconds on a busy machine.
describe("the palette over a large library", { timeout: 30_000 }, () => {
  it("draws the rows in view and keeps the selected one drawn as the keys move it", async () => {
    expect(options().length).toBeGreaterThan(5);
    expect(options().length).toBeLessThan(60);
    expect(view.container.querySelector(".palette-section")!.textContent).toBe("Servers");
    // The list follows the selection within a frame or two.
    await press("ArrowDown", 40);
    await vi.waitFor(() => expect(selected()).toBe("s0040"));
    await press("ArrowUp", 2);
    await vi.waitFor(() => expect(selected()).toBe("s0038"));
    expect(options().map((o) => o.querySelector(".palette-title")!.textContent)).not.toContain("s0000");
    await press("Enter");
    expect(paletteStore.get().open).toBe(false);
    expect(viewStore.get().active).toBe("id38");
  });

  it("filters the prepared items and starts the selection over", async () => {
    await press("ArrowDown", 3);
    await typeInto(view.container.querySelector("input")!, "S02");
    await flush();
    expect(selected()).toBe("s0200");
    expect(options().every((o) => o.querySelector(".palette-title")!.textContent!.startsWith("s02"))).toBe(true);
    await typeInto(view.container.querySelector("input")!, "no such thing");
    await flush();
    expect(options()).toEqual([]);
    expect(view.container.textContent).toContain("No matches");
  });
});
