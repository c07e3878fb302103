// Columns the user hid in a table, remembered per table key. The titles list the table's columns
// in order; a column without a title cannot be hidden.
import { useCallback, useState } from "react";
import { Icon } from "./icons";
import { Menu, type MenuItem } from "./menu";

function storageKey(key: string): string {
  return `columns.${key}`;
}

export function readHiddenColumns(key: string): number[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(storageKey(key)) ?? "[]");
    return Array.isArray(stored) ? stored.filter((i): i is number => Number.isInteger(i)) : [];
  } catch {
    return [];
  }
}

function writeHiddenColumns(key: string, hidden: number[]): void {
  try {
    localStorage.setItem(storageKey(key), JSON.stringify(hidden));
  } catch {
    // A web view without storage keeps the choice for this run only.
  }
}

export interface ColumnChoice {
  hidden: number[];
  shown: (index: number) => boolean;
  toggle: (index: number) => void;
  showAll: () => void;
}

export function useColumnChoice(key: string, titles: readonly (string | undefined)[]): ColumnChoice {
  const [hidden, setHidden] = useState(() => readHiddenColumns(key).filter((i) => titles[i] !== undefined));
  const update = useCallback(
    (next: number[]) => {
      writeHiddenColumns(key, next);
      setHidden(next);
    },
    [key],
  );
  return {
    hidden,
    shown: (index) => !hidden.includes(index),
    toggle: (index) => update(hidden.includes(index) ? hidden.filter((i) => i !== index) : [...hidden, index].sort((a, b) => a - b)),
    showAll: () => update([]),
  };
}

export function ColumnChooser({ titles, choice }: { titles: readonly (string | undefined)[]; choice: ColumnChoice }) {
  const items: MenuItem[] = titles.flatMap((title, index) =>
    title === undefined
      ? []
      : [
          {
            label: (
              <span className="row">
                <span className="menu-check">{choice.shown(index) ? <Icon name="check" size={14} /> : null}</span>
                {title}
              </span>
            ),
            onSelect: () => choice.toggle(index),
            keepOpen: true,
          },
        ],
  );
  if (choice.hidden.length > 0) items.push({ label: "Show all columns", onSelect: choice.showAll, separatorBefore: true });
  return (
    <Menu
      align="right"
      items={items}
      button={(toggle, open) => (
        <button className={open ? "icon-button on" : "icon-button"} title="Columns" aria-label="Choose columns" onClick={toggle}>
          <Icon name="columns" />
        </button>
      )}
    />
  );
}
