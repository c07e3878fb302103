// The terminal page's rules that do not need a widget: the widget's options and colours, which
// keys the page takes for itself, the texts shown when a shell ends, tab titles and the split.
import type { AppSettings } from "../../api/settings";

export const terminalTheme = {
  background: "#151517",
  foreground: "#e6e6e8",
  cursor: "#e6e6e8",
  selectionBackground: "#3a4a8a",
  black: "#1d1d1f",
  red: "#ff6b6b",
  green: "#4cd964",
  yellow: "#ffcc00",
  blue: "#5a8dff",
  magenta: "#c678dd",
  cyan: "#56d4dd",
  white: "#d8d8dc",
  brightBlack: "#6e6e76",
  brightRed: "#ff8787",
  brightGreen: "#69f07f",
  brightYellow: "#ffe066",
  brightBlue: "#82a8ff",
  brightMagenta: "#e2a0f0",
  brightCyan: "#7fe6ec",
  brightWhite: "#ffffff",
};

export const findDecorations = {
  matchBackground: "#5a4a1a",
  activeMatchBackground: "#c9a227",
  matchOverviewRuler: "#c9a227",
  activeMatchColorOverviewRuler: "#ffd84d",
};

const fallbackFonts = '"SF Mono", Menlo, "JetBrains Mono", "Cascadia Mono", Consolas, "DejaVu Sans Mono", monospace';

export interface WidgetOptions {
  fontFamily: string;
  fontSize: number;
  cursorBlink: boolean;
  scrollback: number;
  allowProposedApi: boolean;
  macOptionIsMeta: boolean;
  theme: typeof terminalTheme;
}

export function widgetOptions(settings: Partial<AppSettings> | null, fontSize?: number): WidgetOptions {
  const family = settings?.terminalFontFamily;
  return {
    fontFamily: family ? `"${family}", ${fallbackFonts}` : fallbackFonts,
    fontSize: Math.round(fontSize ?? settings?.terminalFontSize ?? 13),
    cursorBlink: settings?.terminalCursorBlink ?? true,
    scrollback: settings?.terminalScrollbackLines ?? 5000,
    allowProposedApi: true,
    macOptionIsMeta: true,
    theme: terminalTheme,
  };
}

export type KeyAction = "copy" | "paste" | "splitRight" | "splitDown" | "find" | "findNext" | "findPrevious";

interface KeyLike {
  type: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// The page's own keys (key-down only); every other key goes to the shell.
export function keyAction(e: KeyLike): KeyAction | null {
  if (e.type !== "keydown") return null;
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  if (e.ctrlKey && e.shiftKey && !e.altKey) {
    if (key === "C") return "copy";
    if (key === "V") return "paste";
    if (key === "D") return "splitRight";
    if (key === "F") return "find";
  }
  if (e.ctrlKey && e.shiftKey && e.altKey && key === "D") return "splitDown";
  if (key === "F3" && !e.ctrlKey && !e.altKey) return e.shiftKey ? "findPrevious" : "findNext";
  return null;
}

const dim = (text: string) => `\x1b[2m${text}\x1b[0m`;

// What the view writes when the back end reports the shell's end.
export function exitLine(code: number | null): string {
  return `\r\n${dim(code === null ? "[Connection closed]" : `[Process exited with code ${code}]`)}\r\n`;
}

export const newShellLine = `\r\n${dim("[New shell]")}\r\n`;

export function openFailureLine(text: string): string {
  return `\x1b[31m${text}\x1b[0m\r\n`;
}

// The line over an exited tab.
export function exitedText(code: number | null | undefined): string {
  if (code === null || code === undefined) return "The connection closed.";
  return code === 0 ? "The shell ended." : `The shell ended with code ${code}.`;
}

export interface TabRecord {
  key: number;
  title: string;
  exited: boolean;
  exitCode?: number | null;
  command?: string;
  named: boolean;
  generation: number;
}

let tabCounter = 0;
export function newTab(title: string, command?: string): TabRecord {
  return { key: ++tabCounter, title, exited: false, command, named: false, generation: 0 };
}

// A title from the shell renames only a tab that runs no given command and was not renamed.
export function titleFromShell(tab: TabRecord, title: string, label: string): TabRecord {
  if (tab.command !== undefined || tab.named) return tab;
  return { ...tab, title: title === "" ? label : title };
}

export function renamed(tab: TabRecord, text: string): TabRecord {
  const title = text.trim();
  return title === "" ? tab : { ...tab, title, named: true };
}

export function clampRatio(ratio: number): number {
  return Math.min(0.85, Math.max(0.15, ratio));
}

// The context menu stays inside the view.
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(4, Math.min(x, width - 224)),
    top: Math.max(4, Math.min(y, height - 174)),
  };
}

// Links in shell output open only when they are web addresses.
export function openableLink(uri: string): boolean {
  try {
    const url = new URL(uri);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}
