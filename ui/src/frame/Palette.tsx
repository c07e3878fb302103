// The command palette (Ctrl+K).
import { useEffect, useMemo, useRef } from "react";
import { buildPaletteItems, filterPaletteItems, type PaletteItem } from "../state/palette";
import { closePalette, paletteStore, setPaletteQuery } from "../state/palette_state";
import { useStore } from "../state/store";
import { viewStore } from "../state/view";
import { ServerBadge } from "./badge";
import { Icon } from "./icons";

function run(item: PaletteItem): void {
  closePalette();
  item.run();
}

export function Palette() {
  const { open, query, selected } = useStore(paletteStore);
  const view = useStore(viewStore);
  const shown = useMemo(() => filterPaletteItems(buildPaletteItems(view), query), [view, query]);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector(".palette-item.on")?.scrollIntoView?.({ block: "nearest" });
  }, [selected, open]);
  if (!open) return null;
  const select = (index: number) => paletteStore.set({ selected: index });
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
              if (e.key === "ArrowDown") select(Math.min(selected + 1, shown.length - 1));
              else if (e.key === "ArrowUp") select(Math.max(selected - 1, 0));
              else if (e.key === "Enter" && shown[selected]) run(shown[selected]);
              else if (e.key === "Escape") closePalette();
              else return;
              e.preventDefault();
            }}
          />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {shown.length === 0 && <p className="muted empty-line">No matches</p>}
          {shown.map((item, i) => (
            <div key={item.id}>
              {(i === 0 || shown[i - 1].section !== item.section) && <div className="palette-section">{item.section}</div>}
              <div
                role="option"
                aria-selected={i === selected}
                className={`palette-item ${i === selected ? "on" : ""}`}
                onMouseMove={() => i !== selected && select(i)}
                onClick={() => run(item)}
              >
                {item.server ? <ServerBadge server={item.server} size={20} /> : <Icon name={item.icon ?? "info"} />}
                <span className="palette-title">{item.title}</span>
                {item.subtitle && <span className="muted small palette-subtitle">{item.subtitle}</span>}
                {item.shortcut && <kbd>{item.shortcut}</kbd>}
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
