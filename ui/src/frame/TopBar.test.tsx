import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { TunnelsList } from "../api/tunnels";
import { flush, render, type Rendered } from "../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../state/test_backend";
import { initialViewState, viewStore } from "../state/view";
import { TopBar } from "./TopBar";

let backend: FakeBackend;
let view: Rendered;

const running = (ids: string[]): TunnelsList => ({ tunnels: [], active: ids, busy: [], errors: {} });
const countOn = (label: string) =>
  [...view.container.querySelectorAll(".topbar-nav")].find((b) => b.firstChild?.textContent === label)!.querySelector(".count")?.textContent ?? "none";

beforeEach(async () => {
  viewStore.set({ ...initialViewState(), loaded: true });
  backend = installBackend({ tunnels_list: () => running([]), alerts_state: () => ({ rules: [], firing: [] }) });
  view = await render(<TopBar />);
  await flush();
});

afterEach(() => view.unmount());

describe("top bar counts", () => {
  it("counts from the newest read when reads on tunnels-changed are answered the other way round", async () => {
    const reads: Pending[] = [];
    backend.answers.tunnels_list = deferredAnswer(reads);
    backend.emit("tunnels-changed", null);
    backend.emit("tunnels-changed", null);
    await flush();
    expect(reads).toHaveLength(2);
    reads[1].resolve(running(["a", "b"]));
    await flush();
    reads[0].resolve(running([]));
    await flush();
    expect(countOn("Tunnels")).toBe("2");
  });
});

describe("top bar as the window's handle", () => {
  it("moves the window on a press, maximises or restores it on a double click, and leaves the controls alone", async () => {
    const bar = view.container.querySelector<HTMLElement>(".topbar")!;
    const strip = bar.querySelector<HTMLElement>(".tabstrip")!;
    const nav = bar.querySelector<HTMLElement>(".topbar-nav")!;
    const move = ["plugin:window|start_dragging"];
    const maximise = ["plugin:window|internal_toggle_maximize"];
    const cases: [HTMLElement, number, number, string[]][] = [
      [bar, 0, 1, move],
      [strip, 0, 1, move],
      [bar, 0, 2, maximise],
      [strip, 0, 2, maximise],
      [bar, 0, 3, move],
      [bar, 2, 2, []],
      [nav, 0, 2, []],
    ];
    for (const [on, button, detail, sent] of cases) {
      backend.calls.length = 0;
      await act(async () => on.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail })));
      expect(backend.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("plugin:window|")), `${on.className} ${button} ${detail}`).toEqual(sent);
    }
  });
});
