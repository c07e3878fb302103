import { undo } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FileContent } from "../../api/files";
import { subscribeToasts, type Toast } from "../../ipc";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { unsavedCount } from "../../state/unsaved_edits";
import { FileEditor } from "./FileEditor";
import { stubTextLayout, waitForEditor } from "../../test/support";

const content = (patch: Partial<FileContent> = {}): FileContent => ({ text: "listen 80;\n", size: 11, mtime: "100", binary: false, tooLarge: false, ...patch });

let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[];
let stopToasts: () => void;
let closed: number;

async function open(answer: () => unknown) {
  backend = installBackend({ file_read: answer });
  closed = 0;
  view = await render(<FileEditor serverId="s1" path="/etc/nginx/nginx.conf" sudo={true} onClose={() => closed++} />);
  await flush();
}

// The code editor loads on first use.
async function openText() {
  await open(() => content());
  await waitForEditor();
}

const editor = () => EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!)!;
const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const saveButton = () => byText(document.body, ".modal button", "Save") as HTMLButtonElement;

async function type(text: string) {
  await act(async () => editor().dispatch({ changes: { from: editor().state.doc.length, insert: text } }));
}

async function pressCtrlS() {
  await act(async () => {
    editor().contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true }));
  });
}

stubTextLayout();

beforeEach(() => {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
});

afterEach(() => {
  view.unmount();
  stopToasts();
});

// The editor is slow to start in jsdom when the whole suite runs at once.
describe("file editor", { timeout: 30_000 }, () => {
  it("saves with the token it read, then with the token the save answered; a second save while one runs is ignored", async () => {
    await openText();
    expect(backend.sent("file_read")).toEqual([{ id: "s1", path: "/etc/nginx/nginx.conf", sudo: true }]);
    expect(editor().state.doc.toString()).toBe("listen 80;\n");
    expect(saveButton().disabled).toBe(true);
    await type("gzip on;\n");
    expect(q(".edited-badge")!.textContent).toBe("Edited");
    expect(unsavedCount()).toBe(1);
    let finish: (token: string) => void = () => {};
    backend.answers.file_write = () => new Promise((resolve) => (finish = resolve));
    await pressCtrlS();
    await pressCtrlS();
    await click(saveButton());
    expect(backend.sent("file_write")).toEqual([
      { id: "s1", path: "/etc/nginx/nginx.conf", text: "listen 80;\ngzip on;\n", mtime: "100", sudo: true },
    ]);
    await act(async () => finish("200"));
    await flush();
    expect(toasts).toContainEqual(expect.objectContaining({ text: "Saved", kind: "ok" }));
    expect(q(".edited-badge")).toBeNull();
    expect(unsavedCount()).toBe(0);
    await type("x");
    await click(saveButton());
    await flush();
    expect(backend.sent("file_write")[1].mtime).toBe("200");
  });

  it("a failed save keeps the edits and shows the message", async () => {
    await openText();
    backend.answers.file_write = () => {
      throw "The file was changed on the server since it was opened.";
    };
    await type("y");
    await click(saveButton());
    await flush();
    expect(toasts).toContainEqual(expect.objectContaining({ text: "The file was changed on the server since it was opened.", kind: "error" }));
    expect(q(".edited-badge")).not.toBeNull();
    expect(editor().state.doc.toString()).toBe("listen 80;\ny");
  });

  it("reloading over edits asks first, then replaces the text and starts a new undo history", async () => {
    await openText();
    await type("z");
    backend.answers.file_read = () => content({ text: "server {}\n", mtime: "300" });
    await click(q("button[aria-label='Reload from the server']")!);
    expect(byText(document.body, ".modal-title", "Reload and discard your changes?")).toBeTruthy();
    expect(document.body.textContent).toContain("Your edits to nginx.conf are replaced with the file as it is on the server now.");
    await click(byText(document.body, ".modal button", "Reload"));
    await flush();
    expect(editor().state.doc.toString()).toBe("server {}\n");
    expect(undo(editor())).toBe(false);
    expect(q(".edited-badge")).toBeNull();
  });

  it("closing over edits asks to discard; without edits it closes at once", async () => {
    await openText();
    await type("w");
    await click(q(".editor-modal button[aria-label='Close']")!);
    expect(closed).toBe(0);
    expect(document.body.textContent).toContain("Your edits to nginx.conf have not been saved.");
    await click(byText(document.body, ".modal button", "Discard"));
    expect(closed).toBe(1);
  });

  it.each([
    [() => content({ text: null, size: 7_340_032, tooLarge: true }), "This file is 7.3 MB, too large to edit here. Download it instead."],
    [() => content({ text: null, binary: true }), "This looks like a binary file. Download it to open it."],
    [
      () => {
        throw "Not a regular file.";
      },
      "Not a regular file.",
    ],
  ])("shows what cannot be edited in the body, without Save: %#", async (answer, text) => {
    await open(answer);
    expect(q(".editor-body")!.textContent).toBe(text);
    expect(q(".cm-editor")).toBeNull();
    expect(() => saveButton()).toThrow();
  });

  it("Escape in the search bar closes the bar only; the next Escape closes the editor", async () => {
    await openText();
    const escape = async (target: HTMLElement) =>
      act(async () => {
        target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      });
    await act(async () => {
      editor().contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }));
    });
    const search = q(".cm-search input[name=search]")!;
    expect(search).not.toBeNull();
    await escape(search);
    expect(q(".cm-search")).toBeNull();
    expect(closed).toBe(0);
    await escape(editor().contentDOM);
    expect(closed).toBe(1);
  });
});
