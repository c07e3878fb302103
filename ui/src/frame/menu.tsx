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

export function Menu(props: {
  button: (toggle: () => void, open: boolean) => ReactNode;
  items: MenuItem[];
  align?: "left" | "right";
  // Also closes when the pointer, having been over the open menu, leaves it.
  closeOnLeave?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [upward, setUpward] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // A menu that would run past the window's bottom (a button low in the window, such as the last
  // row of a long table) opens upward when there is more room above its button than below.
  useLayoutEffect(() => {
    if (!open || !ref.current || !list.current) return;
    const anchor = ref.current.getBoundingClientRect();
    const below = window.innerHeight - anchor.bottom;
    setUpward(list.current.getBoundingClientRect().height + 4 > below && anchor.top > below);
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
          className={["menu", props.align === "left" && "menu-left", upward && "menu-up"].filter(Boolean).join(" ")}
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
                  if (!item.keepOpen) setOpen(false);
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
