// Wrappers of the process, service and listening-port commands and the records they answer.
import { Channel, invoke } from "../ipc";

export interface ProcessInfo {
  pid: number;
  ppid: number;
  user: string;
  cpu: number;
  mem: number;
  rssKb: number;
  threads: number;
  stat: string;
  elapsed: number;
  name: string;
  args: string;
  startTicks: string;
  isKernelThread: boolean;
}

export interface ProcessList {
  procs: ProcessInfo[];
  load: string[];
  cpuCount: number;
  threadTotal: number;
  me: string;
  protected: number[];
}

export interface ProcessDetail {
  pid: number;
  gone: boolean;
  commandLine: string;
  cwd: string;
  exe: string;
  openFiles: string;
  started: string;
  parent: string;
  threads: string;
  state: string;
  vmRss: string;
  vmSize: string;
  vmSwap: string;
  unit: string;
  ports: string[];
  limited: boolean;
}

export type ProcessSignal = "TERM" | "KILL" | "STOP" | "CONT";

export interface SignalOutcome {
  level: "success" | "warning" | "error" | string;
  title: string;
  message: string;
}

export interface ServiceInfo {
  unit: string;
  name: string;
  load: string;
  active: string;
  sub: string;
  description: string;
  enabled: string;
  mainPid: number;
  memory: number | null;
}

export type ServicesReply = { kind: "systemd"; services: ServiceInfo[] } | { kind: "unsupported"; init: string };

export type ServiceAction = "start" | "stop" | "restart" | "reload" | "enable" | "disable";

export interface ServiceActionOutcome {
  ok: boolean;
  active: string;
  message: string;
}

export interface ServiceInspection {
  status: string;
  logs: string;
}

export interface PortOwner {
  name: string;
  pid: number;
}

export interface ListeningPort {
  id: string;
  proto: string;
  ipv6: boolean;
  address: string;
  interface: string;
  port: number;
  owners: PortOwner[];
  unit: string;
  exposure: "everywhere" | "localhost" | "specific" | string;
}

export type PortsReply = { kind: "noSs" } | { kind: "ports"; ports: ListeningPort[]; limited: boolean };

export type LinesEvent = { event: "lines"; data: string[] } | { event: "exit"; data: number | null } | { event: string; data: unknown };

export const processesApi = {
  list: (id: string) => invoke<ProcessList>("processes_list", { id }),
  detail: (id: string, pid: number, user: string) => invoke<ProcessDetail>("process_detail", { id, pid, user }),
  signal: (id: string, process: ProcessInfo, signal: ProcessSignal) =>
    invoke<SignalOutcome>("process_signal", { id, pid: process.pid, startTicks: process.startTicks, user: process.user, name: process.name, signal }),
  services: (id: string) => invoke<ServicesReply>("services_list", { id }),
  serviceAction: (id: string, unit: string, action: ServiceAction) => invoke<ServiceActionOutcome>("service_action", { id, unit, action }),
  inspect: (id: string, unit: string) => invoke<ServiceInspection>("service_inspect", { id, unit }),
  follow: (id: string, unit: string, onEvent: Channel<LinesEvent>) => invoke<string>("service_follow", { id, unit, onEvent }),
  ports: (id: string) => invoke<PortsReply>("ports_list", { id }),
  installSs: (id: string) => invoke<null>("install_ss", { id }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
};
