import { afterEach, expect, it } from "vitest";
import { click, render, type Rendered } from "../state/render";
import { Menu } from "./menu";

let view: Rendered | undefined;
const realRect = HTMLElement.prototype.getBoundingClientRect;

afterEach(() => {
  view?.unmount();
  HTMLElement.prototype.getBoundingClientRect = realRect;
});

// jsdom lays nothing out: the button's box and the open menu's height are given, in a window
// 768 px high.
it.each([
  ["a button at the bottom of the window", 730, 160, true],
  ["a button low in the window, with room below for a short menu", 600, 120, false],
  ["a button at the top", 100, 160, false],
  ["a button in the upper half, the menu too tall for either side", 300, 600, false],
])("opens a menu downward or upward: %s", async (_what, buttonTop, menuHeight, upward) => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (this.classList.contains("menu-anchor")) return new DOMRect(900, buttonTop, 28, 28);
    if (this.classList.contains("menu")) return new DOMRect(0, 0, 200, menuHeight);
    return new DOMRect();
  };
  view = await render(<Menu items={[{ label: "Details", onSelect: () => {} }]} button={(toggle) => <button onClick={toggle}>More</button>} />);
  await click(view.container.querySelector("button")!);
  expect(view.container.querySelector('[role="menu"]')!.classList.contains("menu-up")).toBe(upward);
});

// The page's host scrolls its content and shows only its own box (top 100 to bottom 500 of the
// window): a button near its bottom opens its menu upward, no taller than the room above it.
it("keeps a menu inside the box that clips the page", async () => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (this.classList.contains("host")) return new DOMRect(0, 100, 1000, 400);
    if (this.classList.contains("menu-anchor")) return new DOMRect(900, 300, 28, 28);
    if (this.classList.contains("menu")) return new DOMRect(0, 0, 200, 200);
    return new DOMRect();
  };
  view = await render(
    <div className="host" style={{ overflowY: "auto" }}>
      <Menu items={[{ label: "Details", onSelect: () => {} }]} button={(toggle) => <button onClick={toggle}>More</button>} />
    </div>,
  );
  await click(view.container.querySelector("button")!);
  const menu = view.container.querySelector<HTMLElement>('[role="menu"]')!;
  expect(menu.classList.contains("menu-up")).toBe(true);
  expect(menu.style.maxHeight).toBe("196px");
});

it("gives the focus to its button when an item is chosen", async () => {
  view = await render(<Menu items={[{ label: "Rename…", onSelect: () => {} }]} button={(toggle) => <button onClick={toggle}>More</button>} />);
  await click(view.container.querySelector("button")!);
  const item = view.container.querySelector<HTMLElement>('[role="menuitem"]')!;
  item.focus();
  await click(item);
  expect(document.activeElement?.textContent).toBe("More");
});
