import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, flush, render, type Rendered } from "../../state/render";
import { installBackend } from "../../state/test_backend";
import { terminalSessions } from "../../state/terminal_registry";
import { initialViewState, viewStore } from "../../state/view";
import { TerminalPage } from "./TerminalPage";
import type { TerminalViewProps } from "./TerminalView";

// The page's own rules without a terminal widget: each view registers a shell whose focus is
// recorded, and a button ends it.
const focused: number[] = [];
vi.mock("./TerminalView", () => ({
  TerminalView: (props: TerminalViewProps) => {
    useEffect(() => {
      terminalSessions.register(props.sessionKey, { serverId: props.serverId, send: () => {}, focus: () => focused.push(props.sessionKey) });
      return () => terminalSessions.unregister(props.sessionKey);
    }, [props.sessionKey, props.serverId]);
    return (
      <button className="fake-view" data-key={props.sessionKey} onClick={() => props.onExit(0)}>
        end
      </button>
    );
  },
}));

let view: Rendered;

beforeEach(async () => {
  installBackend();
  viewStore.set({ ...initialViewState(), servers: [] });
  focused.length = 0;
  view = await render(<TerminalPage serverId={null} label="Local" place="local:1" />);
  await flush();
  await click(view.container.querySelector("button[aria-label='Split']")!);
  await click([...view.container.querySelectorAll("[role=menuitem]")].find((item) => item.textContent?.startsWith("Split right"))!);
});

afterEach(() => view.unmount());

const panes = () => [...view.container.querySelectorAll<HTMLElement>(".terminal-pane")];
const shownKeys = () => panes().filter((p) => !p.hidden).map((p) => Number(p.querySelector(".fake-view")!.getAttribute("data-key")));

describe("terminal page split", () => {
  it("closing a finished shell by its pane header leaves the other shell shown and active", async () => {
    const [a, b] = shownKeys();
    expect(panes()).toHaveLength(2);
    await click(view.container.querySelector(`.fake-view[data-key='${b}']`)!);
    const paneB = panes().find((p) => p.querySelector(`[data-key='${b}']`))!;
    await click(paneB.querySelector("button[aria-label='Close this shell']")!);
    expect(panes()).toHaveLength(1);
    expect(shownKeys()).toEqual([a]);
    expect(view.container.querySelector(".terminal-tab.on .terminal-tab-title")?.textContent).toBe("Local");
    expect(view.container.querySelectorAll(".terminal-tab")).toHaveLength(1);
  });

  it("a click on a pane header makes that shell active and focuses it", async () => {
    const [a] = shownKeys();
    focused.length = 0;
    const paneA = panes().find((p) => p.querySelector(`[data-key='${a}']`))!;
    await click(paneA.querySelector(".terminal-pane-head")!);
    expect(focused).toEqual([a]);
    expect(paneA.classList.contains("focused")).toBe(true);
  });
});
