// Wrappers of the background-task commands.
import { invoke } from "../ipc";

export type TaskStatus = "running" | "completed" | "failed" | "cancelled";

export interface Task {
  id: string;
  serverId: string;
  serverName: string;
  title: string;
  kind: string;
  status: TaskStatus;
  startedAt: number;
  exitCode: number | null;
  logs: string[];
}

export interface TaskUpdate {
  id: string;
  lines: string[];
  status: TaskStatus;
  exitCode?: number | null;
  task?: Task | null;
}

export const tasksApi = {
  list: () => invoke<Task[]>("tasks_list"),
  run: (serverId: string, title: string, kind: string, command: string, sudo: boolean) =>
    invoke<string>("task_run", { serverId, title, kind, command, sudo }),
  cancel: (id: string) => invoke<null>("task_cancel", { id }),
  clear: () => invoke<null>("tasks_clear"),
};
