// The front end's copy of the background tasks, kept current from "task-update".
import { tasksApi, type Task, type TaskUpdate } from "../api/tasks";
import { listen, toast } from "../ipc";
import { Store } from "./store";

const MAX_LINES = 2000;

export interface TaskListState {
  tasks: Task[];
  drawerOpen: boolean;
  focused: string | null;
}

export const taskStore = new Store<TaskListState>({ tasks: [], drawerOpen: false, focused: null });

const waiters = new Map<string, ((task: Task) => void)[]>();

// The list after one update; unchanged when the task is unknown and the update brings no record.
export function mergeTaskUpdate(tasks: Task[], update: TaskUpdate): Task[] {
  let list = tasks;
  if (update.task && !list.some((t) => t.id === update.id)) list = [update.task, ...list];
  return list.map((t) =>
    t.id !== update.id
      ? t
      : {
          ...t,
          status: update.status,
          exitCode: update.exitCode ?? t.exitCode,
          logs: [...t.logs, ...update.lines].slice(-MAX_LINES),
        },
  );
}

// Lines a script prints for the program to read ("QUARN_FREED|2048", "QUARN_RESULT restored"),
// which are no summary for the user.
const MARKER_LINE = /^QUARN_[A-Z_]+(?:[ |]|$)/;

export function finishText(task: Task): { text: string; kind: "ok" | "error" } | null {
  if (task.status === "completed") return { text: `Done: ${task.title}`, kind: "ok" };
  if (task.status === "failed") {
    const last = [...task.logs].reverse().find((line) => !MARKER_LINE.test(line));
    return { text: `Failed: ${task.title}${last !== undefined ? ` (${last})` : ""}`, kind: "error" };
  }
  return null;
}

export function applyTaskUpdate(update: TaskUpdate): void {
  taskStore.set((s) => ({ tasks: mergeTaskUpdate(s.tasks, update) }));
  if (update.status === "running") return;
  const task = taskStore.get().tasks.find((t) => t.id === update.id);
  if (!task) return;
  const notice = finishText(task);
  if (notice) toast(notice.text, notice.kind);
  const list = waiters.get(task.id) ?? [];
  waiters.delete(task.id);
  for (const resolve of list) resolve(task);
}

export async function startTasks(): Promise<void> {
  try {
    const tasks = await tasksApi.list();
    taskStore.set({ tasks });
  } finally {
    await listen<TaskUpdate>("task-update", (e) => applyTaskUpdate(e.payload));
  }
}

export function waitForTask(id: string): Promise<Task> {
  const task = taskStore.get().tasks.find((t) => t.id === id);
  if (task && task.status !== "running") return Promise.resolve(task);
  return new Promise((resolve) => waiters.set(id, [...(waiters.get(id) ?? []), resolve]));
}

export function showTask(id: string): void {
  taskStore.set({ drawerOpen: true, focused: id });
}

export async function runTask(serverId: string, title: string, kind: string, command: string, sudo: boolean): Promise<Task> {
  const id = await tasksApi.run(serverId, title, kind, command, sudo);
  showTask(id);
  return waitForTask(id);
}

// The word of the last result line: a line that begins with the marker, as the scripts write it,
// never a marker found inside a longer line (a name that a tool printed).
export function taskResult(lines: string[]): string | null {
  const marker = "QUARN_RESULT ";
  for (let i = lines.length - 1; i >= 0; i--)
    if (lines[i].startsWith(marker)) return lines[i].slice(marker.length).trim();
  return null;
}

export function cancelTask(id: string): Promise<null> {
  return tasksApi.cancel(id);
}

export async function clearFinishedTasks(): Promise<void> {
  await tasksApi.clear();
  taskStore.set((s) => ({ tasks: s.tasks.filter((t) => t.status === "running") }));
}

export function toggleTasksDrawer(): void {
  taskStore.set((s) => ({ drawerOpen: !s.drawerOpen }));
}

export function runningCount(tasks: Task[]): number {
  return tasks.filter((t) => t.status === "running").length;
}

export function elapsedText(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return seconds < 60 ? `${seconds}s` : `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}
