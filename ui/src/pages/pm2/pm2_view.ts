// What the PM2 screens show of a discovery and a process list.
import type { Pm2DiscoverReply, Pm2Process } from "../../api/pm2";
import { formatSize } from "../../state/server_facts";

export interface Program {
  path: string;
  version: string;
}

// The program that the owner may use, if any.
export function programFor(discovery: Pm2DiscoverReply, owner: string): Program | null {
  const found = discovery.binariesFor.find(([user]) => user === owner);
  return found ? { path: found[1], version: found[2] } : null;
}

// The owner kept when the discovery still lists it, else the discovery's default.
export function chooseOwner(discovery: Pm2DiscoverReply, selected: string): string {
  return discovery.owners.some((o) => o.user === selected) ? selected : discovery.defaultOwner;
}

export function statusLine(discovery: Pm2DiscoverReply, owner: string, rows: Pm2Process[] | null): string {
  const program = programFor(discovery, owner);
  if (!program) {
    if (discovery.binaries.length === 0) return "PM2 isn't installed on this server";
    return `No PM2 that ${owner} can safely use (only their own or a system-wide one)`;
  }
  const list = rows ?? [];
  const online = list.filter((r) => r.status === "online").length;
  return `PM2 ${program.version} · user ${owner} · ${online} of ${list.length} process${list.length === 1 ? "" : "es"} online`;
}

// The owner choice is offered when there is more than one owner or the one is not the login.
export function ownerOptions(discovery: Pm2DiscoverReply, login: string): [string, string][] | null {
  const owners = discovery.owners;
  if (owners.length < 2 && (owners.length === 0 || owners[0].user === login)) return null;
  return owners.map((o) => [o.user, o.processes > 0 ? `${o.user} · ${o.processes}` : o.user]);
}

export type Tone = "ok" | "error" | "warn" | "neutral";

export function statusTone(status: string): Tone {
  if (status === "online") return "ok";
  if (status === "errored") return "error";
  if (status === "launching" || status === "stopping" || status === "waiting restart") return "warn";
  return "neutral";
}

export function modeText(row: Pm2Process): string {
  return row.mode === "cluster" ? `cluster ×${row.instances}` : "fork";
}

export function cpuText(cpu: number | null): string {
  return `${(cpu !== null && Number.isFinite(cpu) ? cpu : 0).toFixed(1)}%`;
}

export function memoryText(bytes: number | null): string {
  return bytes === null || !Number.isFinite(bytes) ? "0 B" : formatSize(bytes);
}

export function uptimeText(since: number | null, now: number): string {
  if (!since) return "—";
  const s = Math.max(0, Math.floor((now - since) / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export function isEcosystemFile(script: string): boolean {
  return /(config\.js|\.json|\.ya?ml)$/.test(script);
}

export function scaleLabel(n: number): string {
  return `Scale to ${n} instance${n === 1 ? "" : "s"}`;
}

export function logEndText(code: number | null): string | null {
  if (code === 0 || code === -2) return null;
  return `The log could not be read (exit ${code}).`;
}
