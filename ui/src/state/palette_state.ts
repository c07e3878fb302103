// Whether the command palette is open, its query and the selected item.
import { Store } from "./store";

export const paletteStore = new Store<{ open: boolean; query: string; selected: number }>({
  open: false,
  query: "",
  selected: 0,
});

export function togglePalette(): void {
  paletteStore.set((s) => (s.open ? { open: false } : { open: true, query: "", selected: 0 }));
}

export function closePalette(): void {
  paletteStore.set({ open: false });
}

export function setPaletteQuery(query: string): void {
  paletteStore.set({ query, selected: 0 });
}
