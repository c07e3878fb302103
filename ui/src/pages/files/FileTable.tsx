// The folder's entries as a sortable table with a menu of actions on each row.
import type { MouseEvent, ReactNode } from "react";
import type { FileEntry } from "../../api/files";
import { Icon } from "../../frame/icons";
import { Menu, type MenuItem } from "../../frame/menu";
import { COLUMN_NAMES, formatSize, formatTime, isArchiveName, isFolderLike, type Sort, type SortKey } from "./files_rules";

export type RowAction =
  | "open"
  | "download"
  | "rename"
  | "duplicate"
  | "move"
  | "copyToServer"
  | "moveToServer"
  | "copyPath"
  | "permissions"
  | "compress"
  | "extract"
  | "delete";

const SORTABLE: Partial<Record<number, SortKey>> = { 0: "name", 1: "size", 2: "mtime" };

function rowMenu(entry: FileEntry, act: (action: RowAction) => void): MenuItem[] {
  const item = (label: string, action: RowAction, extra: Partial<MenuItem> = {}): MenuItem => ({ label, onSelect: () => act(action), ...extra });
  return [
    item(isFolderLike(entry) ? "Open" : "Edit", "open"),
    item("Download…", "download"),
    item("Rename…", "rename", { separatorBefore: true }),
    item("Duplicate…", "duplicate"),
    item("Move to…", "move"),
    item("Copy to server…", "copyToServer"),
    item("Move to server…", "moveToServer"),
    item("Copy path", "copyPath"),
    item("Permissions…", "permissions"),
    item("Compress…", "compress"),
    ...(isArchiveName(entry.name) ? [item("Extract here", "extract")] : []),
    item("Delete…", "delete", { separatorBefore: true, danger: true }),
  ];
}

function NameCell({ entry }: { entry: FileEntry }) {
  const icon = isFolderLike(entry) ? "folder" : isArchiveName(entry.name) ? "archive" : "files";
  return (
    <span className="file-name">
      <Icon name={icon} size={15} className={isFolderLike(entry) ? "accent-text" : "muted"} />
      <span className="file-name-text">{entry.name}</span>
      {entry.kind === "link" && (
        <span className={`file-link small ${entry.targetBroken ? "danger-text" : "muted"}`} title={entry.linkTarget ?? ""}>
          <Icon name="link" size={12} /> {entry.linkTarget ?? ""}
        </span>
      )}
    </span>
  );
}

export function FileTable(props: {
  shown: readonly FileEntry[];
  selected: ReadonlySet<string>;
  hiddenColumns: readonly number[];
  sort: Sort;
  empty: ReactNode;
  dropping: ReactNode;
  onSort: (key: SortKey) => void;
  onRowClick: (entry: FileEntry, e: MouseEvent) => void;
  onOpen: (entry: FileEntry) => void;
  onAction: (entry: FileEntry, action: RowAction) => void;
  onClearSelection: () => void;
}) {
  const visible = (column: number) => !props.hiddenColumns.includes(column);
  const header = (column: number) => {
    const key = SORTABLE[column];
    const active = key !== undefined && props.sort.key === key;
    return (
      <th
        key={column}
        className={key ? "sortable" : undefined}
        aria-sort={active ? (props.sort.ascending ? "ascending" : "descending") : undefined}
        onClick={key ? () => props.onSort(key) : undefined}
      >
        {COLUMN_NAMES[column]}
        {active ? (props.sort.ascending ? " ↑" : " ↓") : ""}
      </th>
    );
  };
  return (
    <div
      className={`card table-card files-table ${props.dropping ? "drop-target" : ""}`}
      onClick={(e) => {
        if (!(e.target as Element).closest("tbody tr, thead")) props.onClearSelection();
      }}
    >
      {props.dropping}
      <table className="grid" data-cols="files">
        <thead>
          <tr>
            {[0, 1, 2, 3, 4].filter((c) => c === 0 || visible(c)).map(header)}
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {props.shown.map((entry) => (
            <tr
              key={entry.name}
              className={props.selected.has(entry.name) ? "selected" : undefined}
              aria-selected={props.selected.has(entry.name)}
              onClick={(e) => props.onRowClick(entry, e)}
              onDoubleClick={() => props.onOpen(entry)}
            >
              <td>
                <NameCell entry={entry} />
              </td>
              {visible(1) && <td className="nowrap small">{isFolderLike(entry) ? "" : formatSize(entry.size)}</td>}
              {visible(2) && <td className="nowrap small">{formatTime(entry.mtime)}</td>}
              {visible(3) && <td className="mono small">{entry.perms}</td>}
              {visible(4) && (
                <td className="small">
                  {entry.user}:{entry.group}
                </td>
              )}
              <td className="row-actions" onClick={(e) => e.stopPropagation()}>
                <Menu
                  button={(toggle) => (
                    <button className="icon-button" title="Actions" aria-label={`Actions for ${entry.name}`} onClick={toggle}>
                      <Icon name="more" />
                    </button>
                  )}
                  items={rowMenu(entry, (action) => props.onAction(entry, action))}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {props.empty}
    </div>
  );
}
