import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FileEntry } from "../../api/files";
import type { Server } from "../../api/servers";
import { dispatch } from "../../ipc/bridge";
import { subscribeToasts, type Toast } from "../../ipc";
import { byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { FilesPage } from "./FilesPage";

const server = { id: "s1", name: "web" } as Server;
const other = { id: "s2", name: "backup" } as Server;

const entry = (name: string, patch: Partial<FileEntry> = {}): FileEntry => ({
  name,
  kind: "file",
  targetIsDir: false,
  targetBroken: false,
  size: 1536,
  mtime: 1_700_000_000.5,
  octal: "644",
  perms: "-rw-r--r--",
  user: "me",
  group: "me",
  linkTarget: null,
  ...patch,
});

// The test server's tree: every folder lists the same small set.
const listing = [entry("app", { kind: "dir", size: 4096 }), entry("notes.txt"), entry("site.tar.gz"), entry(".env")];

let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[];
let stopToasts: () => void;

async function send(channelArg: unknown, message: unknown) {
  await act(async () => dispatch({ kind: "channel", channel: (channelArg as { $channel: number }).$channel, message }));
}

const q = <T extends Element = HTMLElement>(selector: string) => view.container.querySelector<T>(selector);
const rowNames = () => [...view.container.querySelectorAll("tbody tr .file-name-text")].map((e) => e.textContent);
const listed = () => backend.sent("files_list").map((a) => `${a.path}${a.sudo ? " (sudo)" : ""}`);
const row = (name: string) => byText(view.container, "tbody tr .file-name-text", name).closest("tr")!;
const menuItem = (label: string) => byText(document.body, "[role=menuitem]", label);

async function openRowMenu(name: string) {
  await click(q(`button[aria-label='Actions for ${name}']`)!);
}

async function pressEnter(input: HTMLElement) {
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await flush();
}

beforeEach(async () => {
  localStorage.clear();
  viewStore.set({
    ...initialViewState(),
    servers: [server, other],
    conns: { s1: { state: "connected", sudoMode: "password" }, s2: { state: "connected", sudoMode: "passwordless" } },
  });
  backend = installBackend({
    files_capabilities: () => ({ home: "/home/me", user: "me", tools: ["tar"], packageManager: null, users: ["me", "www"], groups: [] }),
    files_list: (args) => {
      if (String(args.path).startsWith("/missing")) throw `Cannot open ${args.path}: it does not exist or permission is denied`;
      return listing;
    },
    files_op: () => null,
  });
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
  view = await render(<FilesPage server={server} />);
  await flush();
});

afterEach(() => {
  view.unmount();
  stopToasts();
});

describe("browsing", () => {
  it("opens the home folder, sorted with folders first and hidden names left out", () => {
    expect(listed()).toEqual(["/home/me"]);
    expect(rowNames()).toEqual(["app", "notes.txt", "site.tar.gz"]);
    expect(q("button[aria-label='Home folder']")!.title).toBe("Home (/home/me)");
    expect(q<HTMLInputElement>("input[aria-label='Path']")!.value).toBe("/home/me");
  });

  it("resolves the path field, keeps a history for Back and Forward, and keeps the listing when a folder fails", async () => {
    const field = q<HTMLInputElement>("input[aria-label='Path']")!;
    await typeInto(field, "app/./sub/../x");
    await pressEnter(field);
    await typeInto(field, "/missing/place");
    await pressEnter(field);
    expect(q("[role=alert]")!.textContent).toBe("Cannot open /missing/place: it does not exist or permission is denied");
    expect(field.value).toBe("/missing/place");
    expect(rowNames()).toEqual(["app", "notes.txt", "site.tar.gz"]);
    await click(q("button[aria-label='Back']")!);
    await flush();
    expect(q("[role=alert]")).toBeNull();
    expect(q<HTMLButtonElement>("button[aria-label='Back']")!.disabled).toBe(true);
    await click(q("button[aria-label='Forward']")!);
    await flush();
    await click(q("button[aria-label='Up one folder']")!);
    await flush();
    expect(listed()).toEqual(["/home/me", "/home/me/app/x", "/missing/place", "/home/me", "/home/me/app/x", "/home/me/app"]);
    // Up went to a new folder, so Forward history past it is gone.
    expect(q<HTMLButtonElement>("button[aria-label='Forward']")!.disabled).toBe(true);
    expect([...view.container.querySelectorAll("nav[aria-label='Path'] button")].map((b) => b.textContent)).toEqual(["/", "home", "me", "app"]);
  });

  it("turning sudo on lists the same folder as root and keeps the selection", async () => {
    await click(row("notes.txt"));
    await click(byText(view.container, "button", "Use sudo"));
    await flush();
    expect(listed()).toEqual(["/home/me", "/home/me (sudo)"]);
    expect(row("notes.txt").getAttribute("aria-selected")).toBe("true");
    expect(byText(view.container, "button", "As root").className).toContain("primary");
  });

  it("shows only the folder asked for last, whatever order the answers come in", async () => {
    const pending: Pending[] = [];
    backend.answers.files_list = deferredAnswer(pending);
    await click(byText(view.container, "button", "Use sudo"));
    const field = q<HTMLInputElement>("input[aria-label='Path']")!;
    await typeInto(field, "/srv");
    await pressEnter(field);
    expect(pending.map((p) => `${p.args.path}${p.args.sudo ? " (sudo)" : ""}`)).toEqual(["/home/me (sudo)", "/srv (sudo)"]);
    await act(async () => pending[1].resolve([entry("www", { kind: "dir" })]));
    await flush();
    await act(async () => pending[0].reject("Cannot open /home/me: permission denied"));
    await flush();
    expect(field.value).toBe("/srv");
    expect(rowNames()).toEqual(["www"]);
    expect(q("[role=alert]")).toBeNull();
    // An earlier answer that succeeds late is dropped too.
    await typeInto(field, "/opt");
    await pressEnter(field);
    await typeInto(field, "/var");
    await pressEnter(field);
    await act(async () => pending[3].resolve([entry("log", { kind: "dir" })]));
    await flush();
    await act(async () => pending[2].resolve([entry("app", { kind: "dir" })]));
    await flush();
    expect(field.value).toBe("/var");
    expect(rowNames()).toEqual(["log"]);
    await click(q("button[aria-label='Back']")!);
    expect(pending[4].args.path).toBe("/srv");
  });

  it("offers no sudo toggle where the login is root or has no sudo", async () => {
    view.unmount();
    viewStore.set({ conns: { s1: { state: "connected", sudoMode: "root" } } });
    view = await render(<FilesPage server={server} />);
    await flush();
    expect(() => byText(view.container, "button", "Use sudo")).toThrow();
  });

  it("sorts by a clicked header with the matching arrow and accessibility state", async () => {
    const sizeHeader = byText(view.container, "th", "Size");
    await click(sizeHeader);
    expect(sizeHeader.textContent).toBe("Size ↓");
    expect(sizeHeader.getAttribute("aria-sort")).toBe("descending");
    expect(byText(view.container, "th", "Name").getAttribute("aria-sort")).toBeNull();
  });

  it("remembers hidden columns in local storage", async () => {
    await click(q("button[aria-label='Choose columns']")!);
    await click(menuItem("Permissions"));
    await click(menuItem("Size"));
    expect(localStorage.getItem("columns.files")).toBe("[1,3]");
    expect([...view.container.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["Name ↑", "Modified", "Owner", ""]);
    await click(menuItem("Show all columns"));
    expect(localStorage.getItem("columns.files")).toBe("[]");
  });
});

describe("file operations", () => {
  it("renames through its dialog and refreshes keeping the selection; an unchanged name sends nothing", async () => {
    await click(row("notes.txt"));
    await openRowMenu("notes.txt");
    await click(menuItem("Rename…"));
    const field = q<HTMLInputElement>(".modal input")!;
    expect(field.value).toBe("notes.txt");
    await pressEnter(field);
    expect(backend.sent("files_op")).toEqual([]);
    await openRowMenu("notes.txt");
    await click(menuItem("Rename…"));
    await typeInto(q<HTMLInputElement>(".modal input")!, " todo.txt ");
    await click(byText(document.body, ".modal button", "Save"));
    await flush();
    expect(backend.sent("files_op")).toEqual([{ id: "s1", op: { op: "rename", dir: "/home/me", from: "notes.txt", to: "todo.txt" }, sudo: false }]);
    expect(listed()).toEqual(["/home/me", "/home/me"]);
    expect(row("notes.txt").getAttribute("aria-selected")).toBe("true");
    expect(q(".modal")).toBeNull();
  });

  it("a failed operation shows its message and does not refresh", async () => {
    backend.answers.files_op = () => {
      throw "An item named app already exists here.";
    };
    await click(byText(view.container, "button", "New"));
    await flush();
    await click(menuItem("Folder…"));
    const create = byText(document.body, ".modal button", "Create") as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    await typeInto(q<HTMLInputElement>(".modal input")!, "app");
    await click(create);
    await flush();
    expect(toasts).toContainEqual(expect.objectContaining({ text: "An item named app already exists here.", kind: "error" }));
    expect(listed()).toEqual(["/home/me"]);
    expect(q(".modal")).toBeNull();
  });

  it("acts on the whole selection from a selected row: delete asks first, then deletes the full paths", async () => {
    await click(row("app"));
    await act(async () => row("site.tar.gz").dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    await openRowMenu("site.tar.gz");
    await click(menuItem("Delete…"));
    expect(q(".modal-title")!.textContent).toBe("Delete 2 items?");
    await click(byText(document.body, ".modal button", "Delete"));
    await flush();
    expect(backend.sent("files_op")[0].op).toEqual({ op: "delete", paths: ["/home/me/app", "/home/me/site.tar.gz"] });
    expect(toasts).toContainEqual(expect.objectContaining({ text: "Deleted", kind: "ok" }));
  });

  it("changes the mode, and the owner only when it was changed to user:group", async () => {
    await openRowMenu("app");
    await click(menuItem("Permissions…"));
    const [mode, owner] = [...document.querySelectorAll<HTMLInputElement>(".modal input:not([type=checkbox])")];
    expect([mode.value, owner.value]).toEqual(["644", "me:me"]);
    await typeInto(mode, "750");
    await typeInto(owner, "www:www");
    await click(byText(document.body, ".check-row", "Apply to everything inside").querySelector("input")!);
    await click(byText(document.body, ".modal button", "Save"));
    await flush();
    expect(backend.sent("files_op").map((a) => a.op)).toEqual([
      { op: "chmod", paths: ["/home/me/app"], octal: "750", recursive: true },
      { op: "chown", paths: ["/home/me/app"], user: "www", group: "www", recursive: true },
    ]);
  });

  it("extracts an archive at once; only archives offer it", async () => {
    await openRowMenu("notes.txt");
    expect(() => menuItem("Extract here")).toThrow();
    await openRowMenu("site.tar.gz");
    await click(menuItem("Extract here"));
    await flush();
    expect(backend.sent("files_op")[0].op).toEqual({ op: "extract", dir: "/home/me", archiveName: "site.tar.gz" });
    expect(toasts).toContainEqual(expect.objectContaining({ text: "Extracted" }));
  });
});

describe("transfers", () => {
  it("a drop that names an existing file asks first; Skip existing uploads the rest with progress", async () => {
    const uploads: Pending[] = [];
    backend.answers.files_upload = deferredAnswer(uploads);
    await act(async () => backend.emit("files-dropped", ["/home/local/notes.txt", "/home/local/photos/"]));
    await flush();
    expect(q(".modal-title")!.textContent).toBe("“notes.txt” already exists");
    await click(byText(document.body, ".modal button", "Skip existing"));
    await flush();
    expect(uploads).toHaveLength(1);
    const args = uploads[0].args;
    expect(args).toMatchObject({ id: "s1", localPaths: ["/home/local/photos/"], remoteDir: "/home/me", sudo: false });
    expect(q(".transfer-row")!.textContent).toContain("Upload of photos");
    expect(q(".transfer-row")!.textContent).toContain("0 B of 0 B");
    await send(args.onEvent, { event: "started", data: { total: 2_000_000 } });
    await send(args.onEvent, { event: "progress", data: { done: 500_000 } });
    expect(q(".transfer-row")!.textContent).toContain("500.0 KB of 2.0 MB");
    expect(q("[role=progressbar]")!.getAttribute("aria-valuenow")).toBe("25");
    expect(q(".transfer-head")!.textContent).toContain("1 running");
    await act(async () => uploads[0].resolve(null));
    await flush();
    expect(q(".transfer-row")!.textContent).toContain("Done");
    expect(toasts).toContainEqual(expect.objectContaining({ text: "Upload of photos finished", kind: "ok" }));
    expect(listed()).toEqual(["/home/me", "/home/me"]);
    await click(byText(view.container, "button", "Clear finished"));
    expect(q(".transfer-queue")).toBeNull();
  });

  it("uploading a folder whose name matches a file asks too; Cancel starts nothing", async () => {
    await act(async () => backend.emit("files-dropped", ["/tmp/site.tar.gz/"]));
    await flush();
    expect(q(".modal-title")!.textContent).toBe("“site.tar.gz” already exists");
    await click(byText(document.body, ".modal button", "Cancel"));
    await flush();
    expect(backend.sent("files_upload")).toEqual([]);
  });

  it("a drop is ignored while the page is hidden", async () => {
    view.container.hidden = true;
    await act(async () => backend.emit("files-dropped", ["/tmp/new.txt"]));
    await flush();
    expect(backend.sent("files_upload")).toEqual([]);
  });

  it("a download whose every name exists, answered Skip existing, starts nothing", async () => {
    backend.answers["plugin:dialog|open"] = () => "/home/local/dl";
    backend.answers.files_local_conflicts = (args) => args.names;
    await click(row("notes.txt"));
    await click(byText(view.container, "button", "Download"));
    await flush();
    expect(backend.sent("plugin:dialog|open")).toEqual([{ title: "Download to", directory: true, multiple: false }]);
    expect(q(".modal-description")!.textContent).toBe("In /home/local/dl. Replacing overwrites them; this can't be undone.");
    await click(byText(document.body, ".modal button", "Skip existing"));
    await flush();
    expect(backend.sent("files_download")).toEqual([]);
    expect(q(".transfer-queue")).toBeNull();
  });

  it("a failed conflict check counts as none; cancel asks the back end and the row runs until the answer", async () => {
    const downloads: Pending[] = [];
    backend.answers["plugin:dialog|open"] = () => "/dl";
    backend.answers.files_local_conflicts = () => {
      throw "unreadable";
    };
    backend.answers.files_download = deferredAnswer(downloads);
    backend.answers.transfer_cancel = () => null;
    await openRowMenu("app");
    await click(menuItem("Download…"));
    await flush();
    expect(downloads[0].args).toMatchObject({ remotePaths: ["/home/me/app"], localDir: "/dl" });
    await click(q("button[aria-label='Cancel transfer']")!);
    await flush();
    expect(backend.sent("transfer_cancel")).toEqual([{ transferId: downloads[0].args.transferId }]);
    expect(q(".transfer-row")!.textContent).not.toContain("Cancelled");
    await act(async () => downloads[0].reject("Cancelled"));
    await flush();
    expect(q(".transfer-row")!.textContent).toContain("Cancelled");
    expect(toasts).toContainEqual(expect.objectContaining({ text: "Download of app cancelled", kind: "info" }));
  });

  it("a failed transfer shows its message in the row and as an error toast", async () => {
    backend.answers["plugin:dialog|open"] = () => ["/a/one", "/a/two"];
    backend.answers.files_upload = () => {
      throw "No space left on device";
    };
    await click(byText(view.container, "button", "Upload"));
    await flush();
    await click(menuItem("Files…"));
    await flush();
    expect(backend.sent("plugin:dialog|open")).toEqual([{ title: "Upload files", directory: false, multiple: true }]);
    expect(q(".transfer-row")!.textContent).toContain("Upload of 2 items");
    expect(q(".transfer-row")!.textContent).toContain("Failed: No space left on device");
    expect(q(".transfer-head")!.textContent).toContain("1 failed");
    expect(toasts).toContainEqual(expect.objectContaining({ text: "No space left on device", kind: "error" }));
  });

  it("moves to another server with the chosen folder and root choice", async () => {
    backend.answers.files_copy_between = () => null;
    await openRowMenu("notes.txt");
    await click(menuItem("Move to server…"));
    expect(q(".modal-title")!.textContent).toBe("Move to another server");
    expect(q(".modal-description")!.textContent).toBe("“notes.txt” from web. The originals are deleted after everything has arrived.");
    await typeInto(q<HTMLInputElement>(".modal input.mono")!, " /srv/www/ ");
    await click(byText(document.body, ".check-row", "Write as root on backup").querySelector("input")!);
    await click(byText(document.body, ".modal button", "Move"));
    await flush();
    const [call] = backend.sent("files_copy_between");
    expect(call).toMatchObject({
      fromId: "s1",
      remotePaths: ["/home/me/notes.txt"],
      fromSudo: false,
      toId: "s2",
      toDir: "/srv/www",
      toSudo: true,
      removeOriginals: true,
    });
    expect(q(".transfer-row")!.textContent).toContain("Move of notes.txt to backup");
  });
});
