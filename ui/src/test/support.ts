// What the page tests share beside the fake back end and the renderer: the code editor under jsdom,
// and the end of a background task as the back end reports it.
import { EditorView } from "@codemirror/view";
import { act } from "react";
import type { TaskStatus } from "../api/tasks";
import { applyTaskUpdate } from "../state/tasks";

// jsdom does no layout; the code editor measures text ranges, which then have no boxes.
export function stubTextLayout(): void {
  Range.prototype.getClientRects = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}

// The code editor loads on first use, which takes a while on a busy machine: waits for the first
// one under `root` and answers its view.
export async function waitForEditor(root: ParentNode = document, turns = 200): Promise<EditorView> {
  const find = () => root.querySelector<HTMLElement>(".cm-editor");
  for (let i = 0; i < turns && !find(); i++) await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  const element = find();
  if (!element) throw new Error("no code editor");
  return EditorView.findFromDOM(element)!;
}

export interface EndedTask {
  id: string;
  title: string;
  kind: string;
  status: TaskStatus;
  lines?: string[];
  exitCode?: number;
  serverName?: string;
}

// The update that ends a task the page started; the task is new to the drawer, as when its start
// came back before any event about it.
export function endTask(t: EndedTask): void {
  applyTaskUpdate({
    id: t.id,
    lines: t.lines ?? [],
    status: t.status,
    exitCode: t.exitCode ?? (t.status === "completed" ? 0 : 1),
    task: { id: t.id, serverId: "s1", serverName: t.serverName ?? "s", title: t.title, kind: t.kind, status: "running", startedAt: 0, exitCode: null, logs: [] },
  });
}
