// Resizable columns for every table of the "grid" style, remembered per table.
const EDGE_RIGHT = 6;
const EDGE_LEFT = 3;
const MIN_WIDTH = 40;

export function tableKey(table: HTMLTableElement): string {
  const cols = table.dataset.cols;
  if (cols) return cols;
  return headerCells(table)
    .map((th) => (th.textContent ?? "").replace(/[↑↓]/g, "").trim())
    .join("|");
}

function headerCells(table: HTMLTableElement): HTMLTableCellElement[] {
  const row = table.tHead?.rows[0];
  return row ? Array.from(row.cells) : [];
}

function visibleCells(table: HTMLTableElement): HTMLTableCellElement[] {
  return headerCells(table).filter((c) => c.offsetParent !== null || c.getClientRects().length > 0);
}

function storageKey(table: HTMLTableElement): string {
  return `colwidths.${tableKey(table)}`;
}

function applyStored(table: HTMLTableElement): void {
  let widths: unknown;
  try {
    widths = JSON.parse(localStorage.getItem(storageKey(table)) ?? "null");
  } catch {
    return;
  }
  if (!Array.isArray(widths)) return;
  headerCells(table).forEach((cell, i) => {
    const w = widths[i];
    cell.style.width = typeof w === "number" ? `${w}px` : "";
  });
}

// The cell whose right edge is under the pointer; the last visible column is never one.
function edgeCell(e: MouseEvent): HTMLTableCellElement | null {
  const th = (e.target as Element | null)?.closest?.("table.grid > thead th") as HTMLTableCellElement | null;
  if (!th) return null;
  const table = th.closest("table") as HTMLTableElement;
  const cells = visibleCells(table);
  const index = cells.indexOf(th);
  const rect = th.getBoundingClientRect();
  let cell: HTMLTableCellElement | undefined;
  if (rect.right - e.clientX <= EDGE_RIGHT) cell = th;
  else if (e.clientX - rect.left <= EDGE_LEFT && index > 0) cell = cells[index - 1];
  if (!cell || cells.indexOf(cell) === cells.length - 1) return null;
  return cell;
}

function store(table: HTMLTableElement): void {
  const cells = headerCells(table);
  const last = visibleCells(table).pop();
  const widths = cells.map((c) => (c === last ? "" : Math.round(c.getBoundingClientRect().width)));
  try {
    localStorage.setItem(storageKey(table), JSON.stringify(widths));
  } catch {
    // Widths last for this run only.
  }
}

export function startColumnWidths(): () => void {
  let drag: { cell: HTMLTableCellElement; startX: number; startWidth: number } | null = null;
  let swallowClick = false;
  const onMove = (e: MouseEvent) => {
    if (drag) {
      drag.cell.style.width = `${Math.max(MIN_WIDTH, drag.startWidth + e.clientX - drag.startX)}px`;
      return;
    }
    const th = (e.target as Element | null)?.closest?.("table.grid > thead th") as HTMLElement | null;
    if (th) th.style.cursor = edgeCell(e) ? "col-resize" : "";
  };
  const onDown = (e: MouseEvent) => {
    const cell = edgeCell(e);
    if (!cell || e.button !== 0) return;
    e.preventDefault();
    drag = { cell, startX: e.clientX, startWidth: cell.getBoundingClientRect().width };
    document.documentElement.classList.add("col-resizing");
  };
  const onUp = () => {
    if (!drag) return;
    store(drag.cell.closest("table") as HTMLTableElement);
    drag = null;
    swallowClick = true;
    setTimeout(() => (swallowClick = false), 0);
    document.documentElement.classList.remove("col-resizing");
  };
  const onClick = (e: MouseEvent) => {
    if (!swallowClick) return;
    swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  };
  const onDoubleClick = (e: MouseEvent) => {
    const cell = edgeCell(e);
    if (!cell) return;
    const table = cell.closest("table") as HTMLTableElement;
    try {
      localStorage.removeItem(storageKey(table));
    } catch {
      // Nothing stored to remove.
    }
    for (const c of headerCells(table)) c.style.width = "";
  };
  let frame = 0;
  const observer = new MutationObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      document.querySelectorAll<HTMLTableElement>("table.grid").forEach((t) => {
        if (t.dataset.widthsApplied === tableKey(t)) return;
        t.dataset.widthsApplied = tableKey(t);
        applyStored(t);
      });
    });
  });
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("mousemove", onMove);
  document.addEventListener("mousedown", onDown, true);
  document.addEventListener("mouseup", onUp);
  document.addEventListener("click", onClick, true);
  document.addEventListener("dblclick", onDoubleClick, true);
  return () => {
    observer.disconnect();
    document.removeEventListener("mousemove", onMove);
    document.removeEventListener("mousedown", onDown, true);
    document.removeEventListener("mouseup", onUp);
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("dblclick", onDoubleClick, true);
  };
}
