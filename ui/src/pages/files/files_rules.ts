// The Files page's rules that need no screen: paths, shown entries and their order, selection,
// formats and the defaults of the action dialogs.
import type { FileEntry } from "../../api/files";

export type SortKey = "name" | "size" | "mtime";

export interface Sort {
  key: SortKey;
  ascending: boolean;
}

export const isFolderLike = (e: FileEntry): boolean => e.kind === "dir" || (e.kind === "link" && e.targetIsDir);

const ARCHIVE_ENDINGS = [".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz", ".tar", ".zip"];

export function isArchiveName(name: string): boolean {
  const lower = name.toLowerCase();
  return ARCHIVE_ENDINGS.some((ending) => lower.endsWith(ending));
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

export function parentOf(folder: string): string {
  const parts = folder.split("/").filter((p) => p !== "");
  return parts.length <= 1 ? "/" : `/${parts.slice(0, -1).join("/")}`;
}

// The text typed in the path field, made absolute and with "." and ".." steps resolved.
export function resolvePathInput(text: string, home: string, current: string): string {
  let path = text.trim();
  if (path === "~") path = home;
  else if (path.startsWith("~/")) path = joinPath(home, path.slice(2));
  else if (!path.startsWith("/")) path = joinPath(current, path);
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

// Breadcrumb buttons: each part with the path up to it.
export function crumbsOf(folder: string): { name: string; path: string }[] {
  const parts = folder.split("/").filter((p) => p !== "");
  return parts.map((name, i) => ({ name, path: `/${parts.slice(0, i + 1).join("/")}` }));
}

// Numbers inside names by value, case and accents ignored.
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function compareBy(key: SortKey, a: FileEntry, b: FileEntry): number {
  if (key === "size") return a.size - b.size;
  if (key === "mtime") return (a.mtime ?? 0) - (b.mtime ?? 0);
  return 0;
}

export function shownEntries(entries: readonly FileEntry[], showHidden: boolean, filter: string, sort: Sort): FileEntry[] {
  const needle = filter.trim().toLowerCase();
  const kept = entries.filter(
    (e) => (showHidden || !e.name.startsWith(".")) && (needle === "" || e.name.toLowerCase().includes(needle)),
  );
  const direction = sort.ascending ? 1 : -1;
  return kept.sort((a, b) => {
    const folders = Number(isFolderLike(b)) - Number(isFolderLike(a));
    if (folders !== 0) return folders;
    return direction * (compareBy(sort.key, a, b) || natural.compare(a.name, b.name));
  });
}

// What the table says when it shows no row: a folder whose only entries are hidden is not empty.
export function emptyFolderText(entries: readonly FileEntry[], showHidden: boolean, filter: string): string {
  if (filter.trim() !== "") return "Nothing matches the filter.";
  const hidden = showHidden ? 0 : entries.filter((e) => e.name.startsWith(".")).length;
  if (hidden === 0) return "This folder is empty.";
  return `This folder holds only hidden items (${hidden}).`;
}

export function nextSort(sort: Sort, key: SortKey): Sort {
  if (sort.key === key) return { key, ascending: !sort.ascending };
  return { key, ascending: key === "name" };
}

export interface Selection {
  names: ReadonlySet<string>;
  anchor: string | null;
}

export interface ClickKeys {
  ctrl: boolean;
  shift: boolean;
}

// A click on a row; `shown` are the names of the shown rows in their order.
export function clickRow(selection: Selection, name: string, keys: ClickKeys, shown: readonly string[]): Selection {
  if (keys.shift && selection.anchor !== null) {
    const from = shown.indexOf(selection.anchor);
    const to = shown.indexOf(name);
    if (from >= 0 && to >= 0) {
      const [low, high] = from <= to ? [from, to] : [to, from];
      return { names: new Set(shown.slice(low, high + 1)), anchor: selection.anchor };
    }
  }
  if (keys.ctrl) {
    const names = new Set(selection.names);
    if (names.has(name)) names.delete(name);
    else names.add(name);
    return { names, anchor: name };
  }
  return { names: new Set([name]), anchor: name };
}

// What an action started from a row acts on: every selected shown entry when the row is selected.
export function affectedEntries(row: FileEntry, selected: ReadonlySet<string>, shown: readonly FileEntry[]): FileEntry[] {
  if (!selected.has(row.name)) return [row];
  return shown.filter((e) => selected.has(e.name));
}

// " copy" goes before the last extension, also when that is the whole name (".env" gives " copy.env").
export function duplicateName(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return `${name} copy`;
  return `${name.slice(0, dot)} copy${name.slice(dot)}`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1000 ** (unit + 1)) unit++;
  const value = bytes / 1000 ** unit;
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[unit]}`;
}

export function formatTime(mtime: number | null, now: Date = new Date()): string {
  if (!mtime) return "";
  const date = new Date(mtime * 1000);
  return date.toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    year: date.getFullYear() === now.getFullYear() ? undefined : "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export const COLUMN_NAMES = ["Name", "Size", "Modified", "Permissions", "Owner"] as const;
const COLUMNS_KEY = "columns.files";

export function loadHiddenColumns(): number[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(COLUMNS_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter((n): n is number => Number.isInteger(n) && n >= 1 && n <= 4) : [];
  } catch {
    return [];
  }
}

export function saveHiddenColumns(hidden: readonly number[]): void {
  try {
    localStorage.setItem(COLUMNS_KEY, JSON.stringify(hidden));
  } catch {
    // Storage may be unavailable; the choice then lasts for this page only.
  }
}

// The folder field of a move: trimmed, without trailing "/", "/" when nothing is left.
export function folderFieldValue(text: string): string {
  return text.trim().replace(/\/+$/, "") || "/";
}

export function ownerParts(text: string): { user: string; group: string } | null {
  const [user = "", group = ""] = text.trim().split(":");
  return user !== "" && group !== "" ? { user, group } : null;
}

export function modeDefault(octal: string): string {
  return octal.padStart(3, "0").slice(0, 4);
}

export const quoted = (name: string) => `“${name}”`;

// "“name”" for one entry, "N items" for several.
export function subjectText(names: readonly string[]): string {
  return names.length === 1 ? quoted(names[0]) : `${names.length} items`;
}

export function deleteQuestion(entries: readonly FileEntry[]): { title: string; message: string } {
  const title = entries.length === 1 ? `Delete ${quoted(entries[0].name)}?` : `Delete ${entries.length} items?`;
  const lead = entries.length > 1 ? "They are" : isFolderLike(entries[0]) ? "The folder and everything in it are" : "The file is";
  return { title, message: `${lead} deleted from the server. This cannot be undone.` };
}

// An entry that opens: folders as folders, files and working links in the editor.
export function openKind(e: FileEntry): "folder" | "editor" | null {
  if (isFolderLike(e)) return "folder";
  if (e.kind === "file" || (e.kind === "link" && !e.targetBroken)) return "editor";
  return null;
}
