import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Task } from "../api/tasks";
import { subscribeToasts, type Toast } from "../ipc";
import { applyTaskUpdate, clearFinishedTasks, mergeTaskUpdate, runTask, taskResult, taskStore, waitForTask } from "./tasks";
import { installBackend, settle, type FakeBackend } from "./test_backend";

const task = (fields: Partial<Task> = {}): Task => ({
  id: "t1",
  serverId: "a",
  serverName: "web-1",
  title: "Install nginx",
  kind: "Install",
  status: "running",
  startedAt: 0,
  exitCode: null,
  logs: [],
  ...fields,
});

let toasts: readonly Toast[] = [];
let unsubscribe: () => void;
let backend: FakeBackend;

beforeEach(() => {
  backend = installBackend({ task_run: () => "t9", tasks_clear: () => null });
  taskStore.set({ tasks: [], drawerOpen: false, focused: null });
  unsubscribe = subscribeToasts((t) => (toasts = t));
});

afterEach(() => unsubscribe());

describe("mergeTaskUpdate", () => {
  it("ignores an unknown task without a record", () => {
    const tasks = [task()];
    expect(mergeTaskUpdate(tasks, { id: "other", lines: ["x"], status: "failed", exitCode: 1 })).toEqual(tasks);
  });

  it("puts a new task in front and appends its lines", () => {
    const merged = mergeTaskUpdate([task()], { id: "t2", lines: ["a"], status: "running", task: task({ id: "t2", logs: [] }) });
    expect(merged.map((t) => t.id)).toEqual(["t2", "t1"]);
    expect(merged[0].logs).toEqual(["a"]);
  });

  it("keeps the last 2000 lines and the earlier exit code when none comes", () => {
    const old = Array.from({ length: 1990 }, (_, i) => `old ${i}`);
    const fresh = Array.from({ length: 20 }, (_, i) => `new ${i}`);
    const [merged] = mergeTaskUpdate([task({ logs: old, exitCode: 3 })], { id: "t1", lines: fresh, status: "running", exitCode: null });
    expect(merged.logs).toHaveLength(2000);
    expect(merged.logs[0]).toBe("old 10");
    expect(merged.logs[1999]).toBe("new 19");
    expect(merged.exitCode).toBe(3);
  });
});

describe("task end", () => {
  it.each([
    ["completed", [], "Done: Install nginx", "ok"],
    ["failed", [], "Failed: Install nginx", "error"],
    ["failed", ["E: Unable to locate package nginx"], "Failed: Install nginx (E: Unable to locate package nginx)", "error"],
    // Lines printed for the program to read are no summary for the user.
    ["failed", ["E: Could not get lock", "QUARN_FREED|2048000"], "Failed: Install nginx (E: Could not get lock)", "error"],
    ["failed", ["QUARN_RESULT restored"], "Failed: Install nginx", "error"],
    ["failed", ["QUARN_lost: not a marker"], "Failed: Install nginx (QUARN_lost: not a marker)", "error"],
  ] as const)("%s with output %j toasts %s", (status, lines, text, kind) => {
    // Each case's toast must be its own: an equal notice still on screen would hide a missing one.
    vi.useFakeTimers();
    try {
      taskStore.set({ tasks: [task()] });
      const before = toasts;
      applyTaskUpdate({ id: "t1", lines: [...lines], status, exitCode: 1 });
      expect(toasts.filter((t) => !before.includes(t)).map((t) => [t.text, t.kind])).toEqual([[text, kind]]);
    } finally {
      vi.runOnlyPendingTimers();
      vi.useRealTimers();
    }
  });

  it("a cancelled task toasts nothing but releases its waiters", async () => {
    taskStore.set({ tasks: [task()] });
    const before = toasts;
    const waiting = waitForTask("t1");
    applyTaskUpdate({ id: "t1", lines: [], status: "cancelled", exitCode: -2 });
    await expect(waiting).resolves.toMatchObject({ status: "cancelled", exitCode: -2 });
    expect(toasts).toBe(before);
  });

  it("waitForTask of a finished task resolves at once", async () => {
    taskStore.set({ tasks: [task({ status: "completed", exitCode: 0 })] });
    await expect(waitForTask("t1")).resolves.toMatchObject({ status: "completed" });
  });

  it("runTask opens the drawer on the new task and resolves with its end", async () => {
    const done = runTask("a", "Update", "Updates", "apt-get -y upgrade", true);
    await settle();
    expect(backend.sent("task_run")).toEqual([{ serverId: "a", title: "Update", kind: "Updates", command: "apt-get -y upgrade", sudo: true }]);
    expect(taskStore.get()).toMatchObject({ drawerOpen: true, focused: "t9" });
    applyTaskUpdate({ id: "t9", lines: ["ok"], status: "completed", exitCode: 0, task: task({ id: "t9" }) });
    await expect(done).resolves.toMatchObject({ id: "t9", logs: ["ok"], exitCode: 0 });
  });

  it("clearing keeps the running tasks", async () => {
    taskStore.set({ tasks: [task({ id: "r" }), task({ id: "f", status: "failed" }), task({ id: "c", status: "completed" })] });
    await clearFinishedTasks();
    expect(taskStore.get().tasks.map((t) => t.id)).toEqual(["r"]);
  });
});

describe("taskResult", () => {
  it.each([
    [["a", "b"], null],
    [["QUARN_RESULT first", "noise", "prefix QUARN_RESULT   42  ", "tail"], "first"],
    [["QUARN_RESULT  pulled  ", "web\\nQUARN_RESULT compose"], "pulled"],
    [["QUARN_RESULT "], ""],
  ])("%j gives %j", (lines, result) => expect(taskResult(lines)).toBe(result));
});
