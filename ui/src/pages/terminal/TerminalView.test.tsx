import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lockStore } from "../../state/lock";
import { flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { TerminalView } from "./TerminalView";

// The widget stands in for xterm: the test types through the handlers the view gives it.
interface Widget {
  keys: (e: KeyboardEvent) => boolean;
  data: (text: string) => void;
}
const widgets = vi.hoisted(() => [] as Widget[]);
vi.mock("@xterm/xterm", () => ({
  Terminal: class {
    cols = 80;
    rows = 24;
    textarea = undefined;
    widget = {} as Widget;
    constructor() {
      widgets.push(this.widget);
    }
    loadAddon() {}
    open() {}
    attachCustomKeyEventHandler(handler: (e: KeyboardEvent) => boolean) {
      this.widget.keys = handler;
    }
    onData(listener: (text: string) => void) {
      this.widget.data = listener;
      return { dispose() {} };
    }
    onTitleChange = () => ({ dispose() {} });
    onResize = () => ({ dispose() {} });
    paste(text: string) {
      this.widget.data(text);
    }
    getSelection = () => "selected";
    write() {}
    focus() {}
    dispose() {}
  },
}));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { fit() {} } }));
vi.mock("@xterm/addon-search", () => ({ SearchAddon: class {} }));
vi.mock("@xterm/addon-web-links", () => ({ WebLinksAddon: class {} }));
vi.mock("@xterm/addon-webgl", () => ({ WebglAddon: class { onContextLoss() {} dispose() {} } }));
vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });

let backend: FakeBackend;
let view: Rendered;
const shortcuts: string[] = [];

beforeEach(async () => {
  widgets.length = 0;
  shortcuts.length = 0;
  backend = installBackend({
    terminal_open: () => "t1",
    terminal_write: () => null,
    terminal_close: () => null,
    "plugin:clipboard-manager|read_text": () => "pasted",
    "plugin:clipboard-manager|write_text": () => null,
  });
  view = await render(
    <TerminalView serverId="s1" sessionKey={1} generation={0} visible onExit={() => {}} onTitle={() => {}} onShortcut={(a) => shortcuts.push(a)} onFocus={() => {}} />,
  );
  await flush();
});

afterEach(() => {
  view.unmount();
  lockStore.set({ locked: false });
});

const key = (key: string, mods: KeyboardEventInit = {}) => new KeyboardEvent("keydown", { key, cancelable: true, ...mods });

describe("terminal view while the application is locked", () => {
  it("lets no key, shortcut or paste reach the shell, and drops what was typed rather than sending it later", async () => {
    const [widget] = widgets;
    const written = () => backend.sent("terminal_write").map((a) => a.data);
    const clipboard = () => backend.calls.filter((c) => c.cmd.startsWith("plugin:clipboard-manager|")).map((c) => c.cmd);
    await act(async () => widget.data("ls\r"));
    await flush();
    expect(written()).toEqual(["ls\r"]);

    lockStore.set({ locked: true });
    await act(async () => widget.data("rm -rf ~\r"));
    for (const e of [key("a"), key("D", { ctrlKey: true, shiftKey: true }), key("V", { ctrlKey: true, shiftKey: true }), key("C", { ctrlKey: true, shiftKey: true })])
      expect(widget.keys(e), e.key).toBe(false);
    await flush();
    expect(written()).toEqual(["ls\r"]);
    expect(shortcuts).toEqual([]);
    expect(clipboard()).toEqual([]);

    lockStore.set({ locked: false });
    expect(widget.keys(key("a"))).toBe(true);
    expect(widget.keys(key("D", { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(shortcuts).toEqual(["splitRight"]);
    await act(async () => widget.data("x"));
    await flush();
    expect(written()).toEqual(["ls\r", "x"]);
  });
});
