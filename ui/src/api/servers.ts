// Wrappers of the server-library commands.
import { invoke } from "../ipc";

export type AuthMethod = "Password" | "SSH Private Key" | "SSH Agent";
export type ConnectionStatus = "Connected" | "Connecting..." | "Disconnected" | "Error";

export interface ServerMetrics {
  cpuUsagePercent?: number;
  cpuCores?: number;
  memoryUsedGB?: number;
  memoryTotalGB?: number;
  uptimeString?: string;
  [key: string]: unknown;
}

export interface Server {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authMethod: AuthMethod;
  group: string;
  osName: string;
  kernelVersion: string;
  arch: string;
  status: ConnectionStatus;
  isFavorite: boolean;
  lastConnected: number;
  tags: string[];
  colorHex?: string | null;
  keyPath?: string | null;
  jumpHost?: string | null;
  metrics: ServerMetrics;
  [extra: string]: unknown;
}

// Absent: keep the saved secret; empty text: remove it; other text: replace it.
export interface SecretsInput {
  password?: string;
  passphrase?: string;
  sudo?: string;
}

export interface SavedSecrets {
  password: boolean;
  passphrase: boolean;
  sudo: boolean;
}

export type SudoMode = "root" | "passwordless" | "password" | "unavailable";

export interface ScannedHostKey {
  fingerprint: string;
  knownHostsLine: string;
}

export interface ConnectInfo {
  sudoMode: SudoMode;
  hostKey: ScannedHostKey | null;
  osName: string;
}

export interface ConnectError {
  kind: "hostKeyChanged" | "authFailed" | "unreachable";
  message?: string;
  // The trust file holds a damaged entry for the server (the message names the file and line).
  damagedTrustEntry?: boolean;
  // For "hostKeyChanged": the jump host whose key changed, when it is not the server's own.
  jumpHost?: string;
}

export interface TestReply {
  ok: boolean;
  error: ConnectError | null;
  hostKey: ScannedHostKey | null;
}

export interface SshConfigHost {
  alias: string;
  host: string;
  port: number;
  user: string | null;
  keyPath: string | null;
  jumpHost: string | null;
}

export const serversApi = {
  list: () => invoke<Server[]>("servers_list"),
  secrets: (id: string) => invoke<SavedSecrets>("server_secrets", { id }),
  save: (server: Server, secrets: SecretsInput) => invoke<Server>("server_save", { server, secrets }),
  remove: (id: string) => invoke<null>("server_delete", { id }),
  setFavorite: (id: string, favorite: boolean) =>
    invoke<null>("server_set_favorite", { id, favorite }),
  duplicate: (id: string) => invoke<Server>("server_duplicate", { id }),
  test: (server: Server, secrets: SecretsInput) =>
    invoke<TestReply>("server_test", { server, secrets }),
  connect: (id: string) => invoke<ConnectInfo>("server_connect", { id }),
  disconnect: (id: string) => invoke<null>("server_disconnect", { id }),
  hostKeyScan: (id: string) => invoke<ScannedHostKey | null>("host_key_scan", { id }),
  hostKeyTrust: (id: string, key: ScannedHostKey) => invoke<null>("host_key_trust", { id, key }),
  hostKeyForgetDamaged: (id: string) => invoke<null>("host_key_forget_damaged", { id }),
  sshConfigHosts: () => invoke<SshConfigHost[]>("ssh_config_hosts"),
};
