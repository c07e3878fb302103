// Wrappers of the PM2 commands and the records they answer.
import { Channel, invoke } from "../ipc";
import type { LinesEvent } from "./processes";

export interface Pm2Owner {
  user: string;
  home: string;
  processes: number;
}

export interface Pm2Binary {
  user: string;
  path: string;
  version: string;
}

export interface Pm2DiscoverReply {
  owners: Pm2Owner[];
  binaries: Pm2Binary[];
  hasNode: boolean;
  me: string;
  complete: boolean;
  canSudo: boolean;
  defaultOwner: string;
  // [user, path, version] of the program each owner may use.
  binariesFor: [string, string, string][];
}

export interface Pm2Process {
  pmId: number;
  name: string;
  status: string;
  pid: number;
  cpu: number | null;
  memory: number | null;
  restarts: number;
  unstableRestarts: number;
  uptimeSince: number | null;
  mode: "fork" | "cluster";
  instances: number;
  script: string;
  cwd: string;
  nodeVersion: string;
  outLog: string;
  errLog: string;
  watch: boolean;
  version: string;
}

export interface Pm2ListReply {
  apps: Pm2Process[];
  grouped: Pm2Process[];
  bootEnabled: boolean;
}

export interface StartRequest {
  script: string;
  name: string;
  instances: number;
  cwd: string;
}

export type Pm2Verb = "start" | "stop" | "restart" | "reload" | "delete" | "flush";

export const pm2Api = {
  discover: (id: string) => invoke<Pm2DiscoverReply>("pm2_discover", { id }),
  list: (id: string, owner: string) => invoke<Pm2ListReply>("pm2_list", { id, owner }),
  action: (id: string, owner: string, verb: Pm2Verb, name: string) => invoke<null>("pm2_action", { id, owner, verb, name }),
  scale: (id: string, owner: string, name: string, instances: number) => invoke<null>("pm2_scale", { id, owner, name, instances }),
  save: (id: string, owner: string) => invoke<string>("pm2_save", { id, owner }),
  enableBoot: (id: string, owner: string) => invoke<string>("pm2_enable_boot", { id, owner }),
  install: (id: string) => invoke<string>("pm2_install", { id }),
  start: (id: string, owner: string, request: StartRequest) => invoke<string>("pm2_start", { id, owner, request }),
  follow: (id: string, owner: string, path: string, onEvent: Channel<LinesEvent>) => invoke<string>("pm2_log_follow", { id, owner, path, onEvent }),
  stopStream: (id: string) => invoke<null>("stream_stop", { id }),
};
