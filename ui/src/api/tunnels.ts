// Wrappers of the tunnel commands that the top bar and deep links use.
import { invoke } from "../ipc";

export interface Tunnel {
  id: string;
  name: string;
  serverId: string;
  kind: "Local" | "Remote" | "SOCKS";
  localPort: number;
  remotePort: number;
  targetHost: string;
  targetPort: number;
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
  start: (id: string) => invoke<unknown>("tunnel_start", { id }),
  stop: (id: string) => invoke<unknown>("tunnel_stop", { id }),
};
