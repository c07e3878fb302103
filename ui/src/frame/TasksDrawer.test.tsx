import { afterEach, expect, it } from "vitest";
import type { Task } from "../api/tasks";
import { render, type Rendered } from "../state/render";
import { taskStore } from "../state/tasks";
import { TasksDrawer } from "./TasksDrawer";

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  taskStore.set({ tasks: [], drawerOpen: false, focused: null });
});

const task = (over: Partial<Task>): Task => ({
  id: "t1",
  serverId: "s1",
  serverName: "web",
  title: "Backup now: nightly",
  kind: "backup",
  status: "running",
  startedAt: Date.now(),
  exitCode: null,
  logs: [],
  ...over,
});

// A task that ended before it printed a line says how it ended, not that output is on its way.
it.each([
  [{ status: "running" }, "Waiting for output…"],
  [{ status: "completed", exitCode: 0 }, "It finished without output."],
  [{ status: "cancelled" }, "It was cancelled before it printed anything."],
  [{ status: "failed", exitCode: 2 }, "It failed with exit code 2 before it printed anything."],
  [{ status: "failed", exitCode: -1 }, "It failed before it printed anything."],
  [{ status: "failed", exitCode: null }, "It failed before it printed anything."],
] as [Partial<Task>, string][])("an unfolded %o task without output reads %s", async (over, text) => {
  taskStore.set({ tasks: [task(over)], drawerOpen: true, focused: "t1" });
  view = await render(<TasksDrawer />);
  expect(view.container.querySelector(".task-output")?.textContent).toBe(text);
});

it("shows the lines a task printed", async () => {
  taskStore.set({ tasks: [task({ status: "failed", exitCode: 1, logs: ["tar: short read"] })], drawerOpen: true, focused: "t1" });
  view = await render(<TasksDrawer />);
  expect(view.container.querySelector(".task-output")?.textContent).toBe("tar: short read");
});
