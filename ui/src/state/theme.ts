// Applies the light or dark theme and the accent colour to the document.
import { settingsStore } from "./settings";
import { viewStore } from "./view";

export const defaultAccent = "#4f6bff";

export function resolveTheme(themeMode: string | undefined, systemDark: boolean): "dark" | "light" {
  if (themeMode === "Dark") return "dark";
  if (themeMode === "Light") return "light";
  return systemDark ? "dark" : "light";
}

// Linux desktops here expose no accent colour, so "system" takes the default one.
export function accentBase(accentHex: string | undefined): string {
  return accentHex && /^#[0-9a-fA-F]{6}$/.test(accentHex) ? accentHex.toLowerCase() : defaultAccent;
}

function rgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function mix(hex: string, weight: number, other: [number, number, number]): string {
  const [r, g, b] = rgb(hex);
  const part = (a: number, c: number) => Math.round(a * weight + c * (1 - weight));
  return `rgb(${part(r, other[0])}, ${part(g, other[1])}, ${part(b, other[2])})`;
}

export interface AccentColours {
  accent: string;
  accentHover: string;
  accentBg: string;
}

export function accentColours(base: string, theme: "dark" | "light"): AccentColours {
  const [r, g, b] = rgb(base);
  const white: [number, number, number] = [255, 255, 255];
  const black: [number, number, number] = [0, 0, 0];
  return theme === "dark"
    ? { accent: mix(base, 0.78, white), accentHover: mix(base, 0.88, white), accentBg: `rgba(${r}, ${g}, ${b}, 0.2)` }
    : { accent: base, accentHover: mix(base, 0.9, black), accentBg: `rgba(${r}, ${g}, ${b}, 0.12)` };
}

export function applyTheme(systemDark: boolean): void {
  const settings = settingsStore.get().settings;
  const theme = resolveTheme(settings?.themeMode ?? "System", systemDark);
  const root = document.documentElement;
  root.dataset.theme = theme;
  const colours = accentColours(accentBase(settings?.accentHex), theme);
  root.style.setProperty("--accent", colours.accent);
  root.style.setProperty("--accent-hover", colours.accentHover);
  root.style.setProperty("--accent-bg", colours.accentBg);
  if (viewStore.get().theme !== theme) viewStore.set({ theme });
}

// Follows the settings and the desktop's colour-scheme preference while the page lives.
export function startTheme(): () => void {
  const query = window.matchMedia?.("(prefers-color-scheme: dark)");
  const apply = () => applyTheme(query?.matches ?? false);
  apply();
  query?.addEventListener("change", apply);
  const unsubscribe = settingsStore.subscribe(apply);
  return () => {
    query?.removeEventListener("change", apply);
    unsubscribe();
  };
}
