// Wrappers of the Docker container and engine commands and the records they answer.
import { Channel, invoke } from "../ipc";

export interface EngineStatus {
  installed: boolean;
  clientVersion: string;
  serverVersion: string;
  composeVersion: string;
  isPodman: boolean;
  initSystem: string;
  active: boolean;
  enabled: boolean;
  packageManager: string;
  isRoot: boolean;
  direct: boolean;
  sessionInDockerGroup: boolean;
  userInDockerGroup: boolean;
  useSudo: boolean;
}

export interface DockerStatusReply {
  engine: EngineStatus;
  canRoot: boolean;
}

export interface ContainerSummary {
  id: string;
  name: string;
  image: string;
  command: string;
  state: string;
  status: string;
  ports: string;
  createdAt: string;
  runningFor: string;
  size: string;
  mounts: string;
  networks: string;
  composeProject: string | null;
  composeService: string | null;
}

export interface ContainerMount {
  kind: string;
  source: string;
  destination: string;
  readOnly: boolean;
}

export interface ContainerDetail {
  image: string;
  imageId: string;
  command: string;
  created: string;
  startedAt: string;
  restartPolicy: string;
  state: string;
  exitCode: string;
  env: string[];
  mounts: ContainerMount[];
  ports: [string, string][];
  networks: [string, string][];
  labels: Record<string, string>;
}

export interface ContainerInspection {
  detail: ContainerDetail;
  raw: string;
}

export interface ContainerStats {
  cpu: string;
  cpuValue: number;
  memUsage: string;
  memPerc: string;
  memValue: number;
  netIo: string;
  blockIo: string;
  pids: string;
}

export interface RunPort {
  host: string;
  container: string;
  proto: string;
}
export interface RunEnv {
  key: string;
  value: string;
}
export interface RunVolume {
  source: string;
  target: string;
  readOnly: boolean;
}
export interface RunSpec {
  image: string;
  name: string;
  ports: RunPort[];
  env: RunEnv[];
  volumes: RunVolume[];
  restart: string;
  command: string;
}

export type RunOutcome = { kind: "started" } | { kind: "task"; taskId: string };

export interface EngineUpdate {
  package: string;
  installed: string;
  candidate: string;
}

// How a container reaches the newest version of its image; sent back unchanged to run it.
export interface RecreatePlan {
  name: string;
  image: string;
  createWords: string[];
  connects: string[][];
}
export type UpdatePlan =
  | { kind: "compose"; project: string; workingDir: string; configFiles: string[]; service: string }
  | { kind: "recreate"; plan: RecreatePlan }
  | { kind: "pullOnly"; image: string; reason: string }
  | { kind: "pinned"; image: string };

export type ContainerAction = "start" | "stop" | "restart" | "pause" | "unpause" | "kill";
export type EngineServiceAction = "start" | "stop" | "restart" | "enable" | "disable";

export type LinesEvent = { event: "lines"; data: string[] } | { event: "exit"; data: number | null };

export const dockerApi = {
  status: (id: string) => invoke<DockerStatusReply>("docker_status", { id }),
  containers: (id: string) => invoke<ContainerSummary[]>("docker_containers", { id }),
  stats: (id: string) => invoke<Record<string, ContainerStats>>("docker_stats", { id }),
  inspect: (id: string, container: string) => invoke<ContainerInspection>("docker_inspect", { id, container }),
  run: (id: string, spec: RunSpec) => invoke<RunOutcome>("docker_run", { id, spec }),
  logs: (id: string, container: string, tail: number, timestamps: boolean) =>
    invoke<string>("docker_logs", { id, container, tail, timestamps }),
  followLogs: (id: string, container: string, timestamps: boolean, onEvent: Channel<LinesEvent>) =>
    invoke<string>("docker_logs_follow", { id, container, timestamps, onEvent }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
  shellCommand: (id: string, container: string, podman: boolean) =>
    invoke<string>("docker_shell_command", { id, container, podman }),
  action: (id: string, container: string, action: ContainerAction) =>
    invoke<string>("docker_container_action", { id, container, action }),
  rename: (id: string, container: string, name: string) => invoke<null>("docker_container_rename", { id, container, name }),
  remove: (id: string, container: string, force: boolean, volumes: boolean) =>
    invoke<null>("docker_container_remove", { id, container, force, volumes }),
  install: (id: string) => invoke<string>("docker_install", { id }),
  addToGroup: (id: string) => invoke<string>("docker_add_to_group", { id }),
  service: (id: string, init: string, action: EngineServiceAction) => invoke<string>("docker_service", { id, init, action }),
  engineUpdate: (id: string, packageManager: string, serverVersion: string, refreshIndex: boolean) =>
    invoke<EngineUpdate | null>("docker_engine_update", { id, packageManager, serverVersion, refreshIndex }),
  engineUpgrade: (id: string, packageManager: string, update: EngineUpdate) =>
    invoke<string>("docker_engine_upgrade", { id, packageManager, update }),
  updatePlan: (id: string, container: string) => invoke<UpdatePlan>("docker_update_plan", { id, container }),
  updateRun: (id: string, container: string, name: string, plan: UpdatePlan) =>
    invoke<string>("docker_update_run", { id, container, name, plan }),
  saveTextFile: (path: string, text: string) => invoke<null>("save_text_file", { path, text }),
};
