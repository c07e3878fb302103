import { beforeEach, describe, expect, it, vi } from "vitest";
import { handleShortcut, history, onAction, runAction, shortcutAction, startActions } from "./actions";
import { ViewHistory } from "./history";
import { lockStore } from "./lock";
import { closeTab, openServer, showLibrary, showPage } from "./navigation";
import { paletteStore } from "./palette_state";
import { settingsStore } from "./settings";
import { installBackend, settle, type FakeBackend } from "./test_backend";
import { initialViewState, viewStore } from "./view";
import type { AppSettings } from "../api/settings";

const key = (code: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  code,
  ctrlKey: true,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("shortcutAction", () => {
  it.each([
    [key("KeyK"), "palette"],
    [key("KeyS", { shiftKey: true }), "toggleSidebar"],
    [key("KeyT", { shiftKey: true }), "localTerminal"],
    [key("Digit0"), "library"],
    [key("Digit1"), "module:0"],
    [key("Digit9"), "module:8"],
    [key("KeyJ"), "tasks"],
    [key("Comma"), "settings"],
    [key("KeyN"), "newServer"],
    [key("BracketLeft"), "back"],
    [key("BracketRight"), "forward"],
    [key("KeyK", { altKey: true }), null],
    [key("KeyK", { shiftKey: true }), null],
    [key("KeyK", { metaKey: true }), null],
    [key("KeyK", { ctrlKey: false }), null],
    [key("Digit1", { shiftKey: true }), null],
    [key("KeyS"), null],
  ])("%j gives %j", (event, action) => expect(shortcutAction(event)).toBe(action));
});

describe("keyboard listener", () => {
  beforeEach(() => {
    installBackend();
    viewStore.set(initialViewState());
    paletteStore.set({ open: false });
  });

  function press(target: Element, init: KeyboardEventInit): KeyboardEvent {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(event, "target", { value: target });
    handleShortcut(event);
    return event;
  }

  it("leaves Ctrl+K inside a terminal to the terminal but opens a local terminal from it", () => {
    const term = document.createElement("div");
    term.className = "xterm";
    const inner = document.createElement("textarea");
    term.appendChild(inner);
    expect(press(inner, { code: "KeyK", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(paletteStore.get().open).toBe(false);
    expect(press(inner, { code: "KeyT", ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(viewStore.get().localTerms).toHaveLength(1);
    expect(press(document.body, { code: "KeyK", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(paletteStore.get().open).toBe(true);
  });

  it("answers no shortcut while locked", () => {
    lockStore.set({ locked: true });
    expect(press(document.body, { code: "KeyK", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(paletteStore.get().open).toBe(false);
    lockStore.set({ locked: false });
  });

  it("Ctrl+digits pick pages of the active server only", () => {
    press(document.body, { code: "Digit4", ctrlKey: true });
    expect(viewStore.get().modules).toEqual({});
    viewStore.set({ tabs: ["a"], active: "a" });
    press(document.body, { code: "Digit4", ctrlKey: true });
    expect(viewStore.get().modules.a).toBe("files");
    press(document.body, { code: "Digit1", ctrlKey: true });
    expect(viewStore.get().modules.a).toBe("overview");
  });
});

describe("runAction", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = installBackend({ settings_save: () => null });
    viewStore.set(initialViewState());
    settingsStore.set({ settings: null, pane: null });
  });

  it("calls registered listeners, which a removal silences", () => {
    const listener = vi.fn();
    const off = onAction("newServer", listener);
    runAction("newServer");
    off();
    runAction("newServer");
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("toggleAppearance does nothing before the settings load, then flips the applied theme", async () => {
    runAction("toggleAppearance");
    await settle();
    expect(backend.sent("settings_save")).toEqual([]);
    settingsStore.set({ settings: { themeMode: "System", accentHex: "system" } as AppSettings });
    viewStore.set({ theme: "dark" });
    runAction("toggleAppearance");
    await settle();
    expect(backend.sent("settings_save")).toEqual([{ settings: { themeMode: "Light", accentHex: "system" } }]);
  });
});

describe("view history", () => {
  it("keeps the newest fifty views", () => {
    const h = new ViewHistory();
    for (let i = 0; i < 51; i++) h.record(`v${i}`);
    expect(h.entries).toHaveLength(50);
    expect(h.entries[0]).toBe("v1");
    expect(h.move(-1, () => true)).toBe("v49");
  });

  it("drops the forward entries when a new view is recorded after going back", () => {
    const h = new ViewHistory();
    for (const v of ["a", "b", "c"]) h.record(v);
    h.move(-1, () => true);
    h.record("d");
    expect(h.entries).toEqual(["a", "b", "d"]);
    expect(h.move(1, () => true)).toBeNull();
  });

  it("back skips the tab that was closed; with nothing valid before it does nothing", async () => {
    installBackend({ server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }) });
    viewStore.set(initialViewState());
    history.entries = [];
    history.position = -1;
    const stop = startActions();
    showPage("alerts");
    openServer("s1");
    openServer("s2");
    closeTab("s1");
    viewStore.set({ active: "s2" });
    runAction("back");
    expect(viewStore.get().active).toBe("page:alerts");
    runAction("forward");
    expect(viewStore.get().active).toBe("s2");
    closeTab("s2");
    showLibrary();
    history.entries = ["s2", "library"];
    history.position = 1;
    runAction("back");
    expect(viewStore.get().active).toBe("library");
    stop();
    await settle();
  });
});
