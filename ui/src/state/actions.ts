// Global actions by name, run alike from shortcuts, the palette and the back end's menus.
import { errorText, listen, toast } from "../ipc";
import { ViewHistory } from "./history";
import { lockStore } from "./lock";
import { openLocalTerminal, setModule, showLibrary, showView, toggleSidebar } from "./navigation";
import { pageRegistry } from "./pages";
import { togglePalette } from "./palette_state";
import { openSettings, settingsStore, updateSettings } from "./settings";
import { toggleTasksDrawer } from "./tasks";
import { checkForUpdates } from "./updates";
import { viewExists, viewStore } from "./view";

type ActionListener = () => void;
const registry = new Map<string, Set<ActionListener>>();

export function onAction(name: string, listener: ActionListener): () => void {
  const set = registry.get(name) ?? new Set<ActionListener>();
  registry.set(name, set);
  set.add(listener);
  return () => set.delete(listener);
}

export const history = new ViewHistory();
let historyMoving = false;

export function moveInHistory(step: 1 | -1): void {
  const view = history.move(step, (v) => viewExists(viewStore.get(), v));
  if (view === null) return;
  historyMoving = true;
  try {
    showView(view);
  } finally {
    historyMoving = false;
  }
}

function builtIn(name: string): void {
  if (name.startsWith("module:")) {
    const { tabs, active } = viewStore.get();
    const page = pageRegistry[Number(name.slice(7))];
    if (tabs.includes(active) && page) setModule(active, page.id);
    return;
  }
  switch (name) {
    case "palette":
      return togglePalette();
    case "library":
      return showLibrary();
    case "localTerminal":
      return openLocalTerminal();
    case "tasks":
      return toggleTasksDrawer();
    case "settings":
      return openSettings("general");
    case "toggleSidebar":
      return toggleSidebar();
    case "back":
      return moveInHistory(-1);
    case "forward":
      return moveInHistory(1);
    case "checkUpdates":
      return void checkForUpdates(true);
    case "toggleAppearance": {
      if (!settingsStore.get().settings) return;
      const themeMode = viewStore.get().theme === "dark" ? "Light" : "Dark";
      updateSettings({ themeMode })?.catch((reason) => toast(errorText(reason), "error"));
      return;
    }
  }
}

export function runAction(name: string): void {
  for (const listener of [...(registry.get(name) ?? [])]) listener();
  builtIn(name);
}

export interface KeyLike {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// Keys by physical position, so that the shortcuts work on any keyboard layout.
export function shortcutAction(e: KeyLike): string | null {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.shiftKey) {
    if (e.code === "KeyS") return "toggleSidebar";
    if (e.code === "KeyT") return "localTerminal";
    return null;
  }
  const digit = /^Digit([0-9])$/.exec(e.code);
  if (digit) return digit[1] === "0" ? "library" : `module:${Number(digit[1]) - 1}`;
  const keys: Record<string, string> = {
    KeyK: "palette",
    KeyJ: "tasks",
    Comma: "settings",
    KeyN: "newServer",
    BracketLeft: "back",
    BracketRight: "forward",
  };
  return keys[e.code] ?? null;
}

export function insideTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".xterm, [data-terminal]") !== null;
}

export function handleShortcut(e: KeyboardEvent): void {
  const action = shortcutAction(e);
  // Nothing behind the lock screen answers the keyboard.
  if (!action || lockStore.get().locked) return;
  if (insideTerminal(e.target) && action !== "localTerminal") return;
  e.preventDefault();
  e.stopPropagation();
  runAction(action);
}

export function startActions(): () => void {
  history.record(viewStore.get().active);
  let active = viewStore.get().active;
  const unsubscribe = viewStore.subscribe(() => {
    const next = viewStore.get().active;
    if (next === active) return;
    active = next;
    if (!historyMoving) history.record(next);
  });
  window.addEventListener("keydown", handleShortcut, true);
  const unlisten = listen<string>("menu-action", (e) => runAction(String(e.payload)));
  return () => {
    unsubscribe();
    window.removeEventListener("keydown", handleShortcut, true);
    void unlisten.then((off) => off());
  };
}
