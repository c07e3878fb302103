// Wrappers of the tunnel commands: the list with its run state, editing, start and stop.
import { invoke } from "../ipc";

export type TunnelKind = "Local" | "Remote" | "SOCKS";

export interface Tunnel {
  id: string;
  name: string;
  serverId: string;
  kind: TunnelKind;
  localPort: number;
  targetHost: string;
  targetPort: number;
  remotePort: number;
  autoStart: boolean;
}

export interface TunnelsList {
  tunnels: Tunnel[];
  active: string[];
  busy: string[];
  errors: Record<string, string>;
}

export const tunnelsApi = {
  list: () => invoke<TunnelsList>("tunnels_list"),
  save: (tunnel: Tunnel) => invoke<Tunnel>("tunnel_save", { tunnel }),
  remove: (id: string) => invoke<null>("tunnel_delete", { id }),
  start: (id: string) => invoke<unknown>("tunnel_start", { id }),
  stop: (id: string) => invoke<unknown>("tunnel_stop", { id }),
  openLocal: (serverId: string, name: string, port: number) => invoke<Tunnel>("tunnel_open_local", { serverId, name, port }),
  freePort: (from: number) => invoke<number>("tunnel_free_port", { from }),
};
