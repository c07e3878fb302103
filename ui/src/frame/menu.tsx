// A small drop-down menu anchored under its button.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface MenuItem {
  label: ReactNode;
  onSelect: () => void;
  danger?: boolean;
  separatorBefore?: boolean;
  // The menu stays open after this item is chosen (toggles).
  keepOpen?: boolean;
  disabled?: boolean;
  // A check item: shown with a check box that reflects this state.
  checked?: boolean;
}

// The part of the window's height that shows of an element's surroundings: the window, less what
// every box around it that clips or scrolls its content hides.
const CLIPS = new Set(["hidden", "clip", "auto", "scroll"]);

function visibleSpan(element: HTMLElement): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
    if (!CLIPS.has(getComputedStyle(box).overflowY)) continue;
    const r = box.getBoundingClientRect();
    top = Math.max(top, r.top);
    bottom = Math.min(bottom, r.bottom);
  }
  return { top, bottom };
}

export function Menu(props: {
  button: (toggle: () => void, open: boolean) => ReactNode;
  items: MenuItem[];
  align?: "left" | "right";
  // Also closes when the pointer, having been over the open menu, leaves it.
  closeOnLeave?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ upward: boolean; room: number | undefined }>({ upward: false, room: undefined });
  const ref = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // A menu that would run past the bottom of what shows of the page (a button low in it, such as
  // the last row of a long table) opens upward when there is more room above its button than
  // below; a menu taller than that room scrolls inside it.
  useLayoutEffect(() => {
    if (!open || !ref.current || !list.current) return;
    const anchor = ref.current.getBoundingClientRect();
    const shown = visibleSpan(ref.current);
    const below = shown.bottom - anchor.bottom - 4;
    const above = anchor.top - shown.top - 4;
    const upward = list.current.getBoundingClientRect().height > below && above > below;
    setPlace({ upward, room: Math.max(0, upward ? above : below) });
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div className="menu-anchor" ref={ref} onDoubleClick={(e) => e.stopPropagation()}>
      {props.button(() => setOpen((o) => !o), open)}
      {open && (
        <div
          ref={list}
          className={["menu", props.align === "left" && "menu-left", place.upward && "menu-up"].filter(Boolean).join(" ")}
          style={place.room === undefined ? undefined : { maxHeight: Math.min(360, place.room) }}
          role="menu"
          onMouseLeave={props.closeOnLeave ? () => setOpen(false) : undefined}
        >
          {props.items.map((item, i) => (
            <div key={i}>
              {item.separatorBefore && <div className="menu-separator" />}
              <button
                role={item.checked === undefined ? "menuitem" : "menuitemcheckbox"}
                aria-checked={item.checked}
                className={item.danger ? "menu-item danger-text" : "menu-item"}
                disabled={item.disabled}
                onClick={() => {
                  // The menu's button keeps the focus, so that a dialog opened by the item gives
                  // it back there when it closes.
                  if (!item.keepOpen) {
                    setOpen(false);
                    ref.current?.querySelector<HTMLElement>("button, [tabindex]")?.focus();
                  }
                  item.onSelect();
                }}
              >
                {item.checked !== undefined && (
                  <input type="checkbox" className="menu-check" checked={item.checked} readOnly tabIndex={-1} aria-hidden="true" />
                )}
                {item.label}
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
