// The command palette (Ctrl+K). Only the rows in view are drawn: the library may list thousands
// of servers.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useDeferredValue, useEffect, useMemo, useRef } from "react";
import { buildPaletteItems, filterPrepared, preparePaletteItems, type PaletteItem } from "../state/palette";
import { closePalette, paletteStore, setPaletteQuery } from "../state/palette_state";
import { useStore } from "../state/store";
import { activeServer, connOf, viewStore } from "../state/view";
import { ServerBadge } from "./badge";
import { Icon } from "./icons";

const SECTION_HEIGHT = 26;
const ITEM_HEIGHT = 34;

function run(item: PaletteItem): void {
  closePalette();
  item.run();
}

// A section heading before the first item and wherever the section changes.
type Row = { heading: string } | { item: PaletteItem; index: number };

function rowsOf(shown: PaletteItem[]): { rows: Row[]; rowOfItem: number[] } {
  const rows: Row[] = [];
  const rowOfItem: number[] = [];
  shown.forEach((item, index) => {
    if (index === 0 || shown[index - 1].section !== item.section) rows.push({ heading: item.section });
    rowOfItem.push(rows.length);
    rows.push({ item, index });
  });
  return { rows, rowOfItem };
}

export function Palette() {
  const { open, query, selected } = useStore(paletteStore);
  const view = useStore(viewStore);
  const current = activeServer(view);
  const activeState = current ? connOf(view, current.id).state : null;
  // Rebuilt only while open, and then only when what the items show changes.
  const prepared = useMemo(
    () => preparePaletteItems(open ? buildPaletteItems(view) : []),
    [open, view.servers, view.active, view.tabs, activeState],
  );
  const listQuery = useDeferredValue(query);
  const shown = useMemo(() => filterPrepared(prepared, listQuery), [prepared, listQuery]);
  const { rows, rowOfItem } = useMemo(() => rowsOf(shown), [shown]);
  const list = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => list.current,
    estimateSize: (i) => ("heading" in rows[i] ? SECTION_HEIGHT : ITEM_HEIGHT),
    overscan: 8,
  });
  useEffect(() => virtualizer.measure(), [virtualizer, rows]);
  useEffect(() => {
    if (open && rowOfItem[selected] !== undefined) virtualizer.scrollToIndex(rowOfItem[selected], { align: "auto" });
  }, [open, selected, rowOfItem, virtualizer]);
  if (!open) return null;
  const select = (index: number) => paletteStore.set({ selected: index });
  // A key that comes before the list has caught up with the field acts on what the field says.
  const itemsNow = () => (listQuery === query ? shown : filterPrepared(prepared, query));
  return (
    <div className="overlay overlay-top" onMouseDown={(e) => e.target === e.currentTarget && closePalette()}>
      <div className="palette" role="dialog" aria-label="Command palette">
        <div className="palette-search">
          <Icon name="search" />
          <input
            autoFocus
            value={query}
            placeholder="Search servers, screens and actions"
            onChange={(e) => setPaletteQuery(e.target.value)}
            onKeyDown={(e) => {
              const items = itemsNow();
              if (e.key === "ArrowDown") select(Math.max(0, Math.min(selected + 1, items.length - 1)));
              else if (e.key === "ArrowUp") select(Math.max(selected - 1, 0));
              else if (e.key === "Enter" && items[selected]) run(items[selected]);
              else if (e.key === "Escape") closePalette();
              else return;
              e.preventDefault();
            }}
          />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {shown.length === 0 && <p className="muted empty-line">No matches</p>}
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((v) => {
              const row = rows[v.index];
              const style = { position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` } as const;
              if ("heading" in row)
                return (
                  <div key={`heading:${v.index}`} className="palette-section" style={style}>
                    {row.heading}
                  </div>
                );
              const { item, index } = row;
              return (
                <div
                  key={item.id}
                  role="option"
                  aria-selected={index === selected}
                  className={`palette-item ${index === selected ? "on" : ""}`}
                  style={style}
                  onMouseMove={() => index !== selected && select(index)}
                  onClick={() => run(item)}
                >
                  {item.server ? <ServerBadge server={item.server} size={20} /> : <Icon name={item.icon ?? "info"} />}
                  <span className="palette-title">{item.title}</span>
                  {item.subtitle && <span className="muted small palette-subtitle">{item.subtitle}</span>}
                  {item.shortcut && <kbd>{item.shortcut}</kbd>}
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}
