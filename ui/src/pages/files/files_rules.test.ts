import { describe, expect, it } from "vitest";
import type { FileEntry } from "../../api/files";
import {
  affectedEntries,
  clickRow,
  deleteQuestion,
  duplicateName,
  emptyFolderText,
  folderFieldValue,
  formatSize,
  isArchiveName,
  joinPath,
  modeDefault,
  nextSort,
  openKind,
  ownerParts,
  parentOf,
  resolvePathInput,
  shownEntries,
  type Selection,
} from "./files_rules";

const entry = (name: string, patch: Partial<FileEntry> = {}): FileEntry => ({
  name,
  kind: "file",
  targetIsDir: false,
  targetBroken: false,
  size: 0,
  mtime: 0,
  octal: "644",
  perms: "-rw-r--r--",
  user: "u",
  group: "g",
  linkTarget: null,
  ...patch,
});
const dir = (name: string, patch: Partial<FileEntry> = {}) => entry(name, { kind: "dir", ...patch });
const names = (list: FileEntry[]) => list.map((e) => e.name);

describe("paths", () => {
  it.each([
    ["../..", "/a/b/c", "/a"],
    ["..", "/", "/"],
    ["../../../../x", "/a/b", "/x"],
    ["./d/./e/", "/a", "/a/d/e"],
    ["  sub  ", "/a/", "/a/sub"],
    ["~", "/a", "/home/me"],
    ["~/docs/../src", "/a", "/home/me/src"],
    ["/etc//nginx/", "/a", "/etc/nginx"],
    ["~x", "/a", "/a/~x"],
  ])("the path field %j typed in %s opens %s", (typed, current, opened) => {
    expect(resolvePathInput(typed, "/home/me", current)).toBe(opened);
  });

  it.each([
    ["/", "/"],
    ["/etc", "/"],
    ["/etc/nginx/", "/etc"],
    ["/a/b/c", "/a/b"],
  ])("the parent of %s is %s", (folder, parent) => expect(parentOf(folder)).toBe(parent));

  it("joins without doubling the separator", () => {
    expect([joinPath("/", "x"), joinPath("/a", "x"), joinPath("/a/", "x")]).toEqual(["/x", "/a/x", "/a/x"]);
  });

  it.each([
    [" /srv/ ", "/srv"],
    ["///", "/"],
    ["/srv//", "/srv"],
  ])("the folder field %j means %s", (typed, folder) => expect(folderFieldValue(typed)).toBe(folder));
});

describe("names", () => {
  it.each([
    ["site.TAR.GZ", true],
    ["a.tgz", true],
    ["a.tbz2", true],
    ["a.txz", true],
    ["a.Zip", true],
    ["a.gz", false],
    ["tar", false],
  ])("%s is an archive name: %s", (name, archive) => expect(isArchiveName(name)).toBe(archive));

  it.each([
    ["notes.txt", "notes copy.txt"],
    ["Makefile", "Makefile copy"],
    [".bashrc", " copy.bashrc"],
    ["site.tar.gz", "site.tar copy.gz"],
    [".config.yml", ".config copy.yml"],
  ])("the duplicate of %j is %j", (name, copy) => expect(duplicateName(name)).toBe(copy));

  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [1536, "1.5 KB"],
    [5_000_001, "5.0 MB"],
    [2.5e15, "2.5 PB"],
    [3e18, "3000.0 PB"],
  ])("%d bytes show as %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("the mode field starts as the padded octal, at most four characters", () => {
    expect([modeDefault("7"), modeDefault("644"), modeDefault("1777"), modeDefault("12345")]).toEqual(["007", "644", "1777", "1234"]);
  });

  it.each([
    ["www:www", { user: "www", group: "www" }],
    [" root:adm ", { user: "root", group: "adm" }],
    ["root", null],
    ["root:", null],
    [":adm", null],
  ])("the owner text %j splits as %j", (text, parts) => expect(ownerParts(text)).toEqual(parts));
});

describe("shown entries", () => {
  const listing = [
    entry("file10.txt", { size: 10, mtime: 3 }),
    entry("file9.txt", { size: 300, mtime: 1 }),
    entry(".hidden", { size: 5 }),
    dir("Zeta"),
    entry("to-dir", { kind: "link", targetIsDir: true }),
    entry("broken", { kind: "link", targetBroken: true, size: 300 }),
    dir("alpha"),
    entry("Émile.md", { size: 300, mtime: 2 }),
  ];
  const byName = { key: "name", ascending: true } as const;

  it("puts folders and links to folders first, compares numbers by value and ignores case and accents", () => {
    expect(names(shownEntries(listing, false, "", byName))).toEqual(["alpha", "to-dir", "Zeta", "broken", "Émile.md", "file9.txt", "file10.txt"]);
  });

  it("descending by name reverses each group but keeps folders first", () => {
    expect(names(shownEntries(listing, false, "", { key: "name", ascending: false }))).toEqual([
      "Zeta",
      "to-dir",
      "alpha",
      "file10.txt",
      "file9.txt",
      "Émile.md",
      "broken",
    ]);
  });

  it("breaks size ties by name, reversed too when descending", () => {
    const files = (ascending: boolean) => names(shownEntries(listing, false, "", { key: "size", ascending })).slice(3);
    expect(files(true)).toEqual(["file10.txt", "broken", "Émile.md", "file9.txt"]);
    expect(files(false)).toEqual(["file9.txt", "Émile.md", "broken", "file10.txt"]);
  });

  it("sorts by modification time", () => {
    expect(names(shownEntries(listing, false, "", { key: "mtime", ascending: true })).slice(3)).toEqual(["broken", "file9.txt", "Émile.md", "file10.txt"]);
  });

  it("shows hidden names only when asked and filters case-insensitively on the trimmed text", () => {
    expect(names(shownEntries(listing, true, "  HID ", byName))).toEqual([".hidden"]);
    expect(names(shownEntries(listing, false, "hid", byName))).toEqual([]);
    expect(names(shownEntries(listing, false, "FILE", byName))).toEqual(["file9.txt", "file10.txt"]);
  });

  it.each([
    [[], false, "", "This folder is empty."],
    [[".bashrc", ".profile"], false, "", "This folder holds only hidden items (2)."],
    [[".bashrc"], true, "", "This folder is empty."],
    [[".bashrc"], false, "x", "Nothing matches the filter."],
  ])("a folder that shows no row: %j, hidden shown %s, filter %j", (list, showHidden, filter, text) => {
    expect(emptyFolderText(list.map((n) => entry(n)), showHidden, filter)).toBe(text);
  });

  it("a new sort key starts ascending for names and descending for size and time; the same key flips", () => {
    expect(nextSort(byName, "size")).toEqual({ key: "size", ascending: false });
    expect(nextSort({ key: "size", ascending: false }, "mtime")).toEqual({ key: "mtime", ascending: false });
    expect(nextSort({ key: "size", ascending: false }, "name")).toEqual({ key: "name", ascending: true });
    expect(nextSort(byName, "name")).toEqual({ key: "name", ascending: false });
  });

  it("a link to a folder opens as a folder, a dangling link and other kinds do not open", () => {
    expect(listing.map((e) => [e.name, openKind(e)])).toContainEqual(["to-dir", "folder"]);
    expect(openKind(entry("broken", { kind: "link", targetBroken: true }))).toBeNull();
    expect(openKind(entry("pipe", { kind: "other" }))).toBeNull();
    expect(openKind(entry("ok-link", { kind: "link" }))).toBe("editor");
  });
});

describe("selection", () => {
  const shown = ["a", "b", "c", "d", "e"];
  const none: Selection = { names: new Set(), anchor: null };
  const plain = { ctrl: false, shift: false };
  const ctrl = { ctrl: true, shift: false };
  const shift = { ctrl: false, shift: true };
  const click = (s: Selection, name: string, keys = plain, rows = shown) => clickRow(s, name, keys, rows);
  const picked = (s: Selection) => [...s.names].sort();

  it("a plain click selects one row, Ctrl adds and removes, Shift selects the range from the anchor", () => {
    let s = click(none, "b");
    expect([picked(s), s.anchor]).toEqual([["b"], "b"]);
    s = click(s, "d", ctrl);
    expect([picked(s), s.anchor]).toEqual([["b", "d"], "d"]);
    s = click(s, "b", shift);
    expect([picked(s), s.anchor]).toEqual([["b", "c", "d"], "d"]);
    s = click(s, "c", ctrl);
    expect([picked(s), s.anchor]).toEqual([["b", "d"], "c"]);
    s = click(s, "a", plain);
    expect([picked(s), s.anchor]).toEqual([["a"], "a"]);
  });

  it("Shift without an anchor acts as a plain click", () => {
    const s = click(none, "c", shift);
    expect([picked(s), s.anchor]).toEqual([["c"], "c"]);
  });

  it("a Shift range covers only shown rows, so hidden entries are never selected", () => {
    const listing = [entry("a"), entry(".secret"), entry("b"), entry("c")];
    const rows = names(shownEntries(listing, false, "", { key: "name", ascending: true }));
    const s = click(click(none, "a", plain, rows), "c", shift, rows);
    expect(picked(s)).toEqual(["a", "b", "c"]);
  });

  it("actions on a selected row apply to the shown selection, on another row to that row alone", () => {
    const rows = [entry("a"), entry("b"), entry("c")];
    const selected = new Set(["a", "c", "gone"]);
    expect(names(affectedEntries(rows[2], selected, rows))).toEqual(["a", "c"]);
    expect(names(affectedEntries(rows[1], selected, rows))).toEqual(["b"]);
  });
});

describe("delete question", () => {
  it.each([
    [[entry("a.txt")], "Delete “a.txt”?", "The file is deleted from the server. This cannot be undone."],
    [[dir("logs")], "Delete “logs”?", "The folder and everything in it are deleted from the server. This cannot be undone."],
    [[entry("l", { kind: "link", targetIsDir: true })], "Delete “l”?", "The folder and everything in it are deleted from the server. This cannot be undone."],
    [[entry("a"), dir("b")], "Delete 2 items?", "They are deleted from the server. This cannot be undone."],
  ])("asks %#", (entries, title, message) => expect(deleteQuestion(entries)).toEqual({ title, message }));
});
