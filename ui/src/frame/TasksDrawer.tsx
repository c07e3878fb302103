// The tasks drawer at the bottom of the window and its button in the top bar.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Task } from "../api/tasks";
import { errorText, toast } from "../ipc";
import { openAssistant } from "../state/assistant";
import { useStore } from "../state/store";
import {
  cancelTask,
  clearFinishedTasks,
  elapsedText,
  runningCount,
  taskStore,
  toggleTasksDrawer,
} from "../state/tasks";
import { Icon, Spinner } from "./icons";

export function TasksButton() {
  const { tasks, drawerOpen } = useStore(taskStore);
  const running = runningCount(tasks);
  const failed = tasks.some((t) => t.status === "failed");
  return (
    <button
      className={`icon-button tasks-button ${drawerOpen ? "on" : ""}`}
      title="Tasks"
      aria-label={`Tasks, ${running} running`}
      onClick={toggleTasksDrawer}
    >
      <Icon name="tasks" />
      {running > 0 ? (
        <>
          <Spinner size={11} />
          <span className="tasks-count">{running}</span>
        </>
      ) : (
        <span className={`dot ${failed ? "dot-error" : "dot-muted"}`} />
      )}
    </button>
  );
}

export function askAboutTask(task: Task): void {
  const code = task.exitCode !== null ? ` (exit code ${task.exitCode})` : "";
  openAssistant({
    serverId: task.serverId,
    question: `The task “${task.title}” failed${code}. Why, and how do I fix it?`,
    attachment: task.logs.slice(-300).join("\n"),
    attachmentTitle: "Task output",
    autoSend: true,
  });
}

const statusIcon: Record<Task["status"], string> = {
  running: "",
  completed: "check",
  failed: "cross",
  cancelled: "warning",
};

function TaskRow({ task, unfolded, now }: { task: Task; unfolded: boolean; now: number }) {
  const output = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => {
    if (unfolded && output.current) output.current.scrollTop = output.current.scrollHeight;
  }, [unfolded, task.logs]);
  const toggle = () => taskStore.set({ focused: unfolded ? null : task.id });
  return (
    <div className="task-row">
      <div className="task-head" role="button" tabIndex={0} onClick={toggle} onKeyDown={(e) => e.key === "Enter" && toggle()}>
        <Icon name={unfolded ? "chevronDown" : "chevronRight"} size={14} />
        {task.status === "running" ? (
          <Spinner size={14} />
        ) : (
          <Icon name={statusIcon[task.status]} size={14} className={`status-${task.status}`} />
        )}
        <div className="task-text">
          <b>{task.title}</b>
          <span className="muted small">
            {task.serverName} · {task.kind} · {task.status === "running" ? elapsedText(task.startedAt, now) : task.status}
          </span>
        </div>
        {task.status === "failed" && (
          <button className="button small" title="Ask AI why this failed" onClick={(e) => (e.stopPropagation(), askAboutTask(task))}>
            Ask AI
          </button>
        )}
        {task.status === "running" && (
          <button
            className="button small"
            onClick={(e) => {
              e.stopPropagation();
              cancelTask(task.id).catch((r) => toast(errorText(r), "error"));
            }}
          >
            Cancel
          </button>
        )}
      </div>
      {unfolded && (
        <pre className="task-output selectable" ref={output}>
          {task.logs.length ? task.logs.join("\n") : emptyOutputText(task)}
        </pre>
      )}
    </div>
  );
}

// What a task's output shows before it holds a line: a task that ended without printing says how
// it ended, never that output is still to come.
export function emptyOutputText(task: Pick<Task, "status" | "exitCode">): string {
  switch (task.status) {
    case "running":
      return "Waiting for output…";
    case "completed":
      return "It finished without output.";
    case "cancelled":
      return "It was cancelled before it printed anything.";
    case "failed":
      return task.exitCode !== null && task.exitCode >= 0
        ? `It failed with exit code ${task.exitCode} before it printed anything.`
        : "It failed before it printed anything.";
  }
}

export function TasksDrawer() {
  const { tasks, drawerOpen, focused } = useStore(taskStore);
  const running = runningCount(tasks);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!drawerOpen || running === 0) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [drawerOpen, running]);
  if (!drawerOpen) return null;
  return (
    <section className="drawer" aria-label="Tasks">
      <div className="drawer-head">
        <b>Tasks</b>
        <span className="muted">{running} running</span>
        <span className="spacer" />
        <button
          className="button small"
          disabled={!tasks.some((t) => t.status !== "running")}
          onClick={() => clearFinishedTasks().catch((r) => toast(errorText(r), "error"))}
        >
          Clear finished
        </button>
        <button className="icon-button" aria-label="Close" title="Close" onClick={toggleTasksDrawer}>
          <Icon name="close" />
        </button>
      </div>
      <div className="drawer-body">
        {tasks.length === 0 ? (
          <p className="muted empty-line">No tasks yet. Installs, pulls and updates appear here with their output.</p>
        ) : (
          tasks.map((t) => <TaskRow key={t.id} task={t} unfolded={focused === t.id} now={now} />)
        )}
      </div>
    </section>
  );
}
