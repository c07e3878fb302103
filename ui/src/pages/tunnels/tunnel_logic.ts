// The tunnels page's rules: labels, row status, the form's defaults, placeholder and port fields.
import type { Tunnel, TunnelKind, TunnelsList } from "../../api/tunnels";

export const kindDescriptions: Record<TunnelKind, string> = {
  Local: "A port on this computer reaches a host and port seen from the server (e.g. a database bound to 127.0.0.1).",
  Remote: "A port on the server reaches a host and port seen from this computer (e.g. show a local dev server).",
  SOCKS: "A SOCKS proxy on this computer that sends traffic out through the server.",
};

export const commonServices: readonly { label: string; port: number }[] = [
  { label: "PostgreSQL", port: 5432 },
  { label: "MySQL / MariaDB", port: 3306 },
  { label: "Redis", port: 6379 },
  { label: "MongoDB", port: 27017 },
  { label: "Grafana", port: 3000 },
  { label: "HTTP 8080", port: 8080 },
];

export function forwardLabel(t: Tunnel): string {
  if (t.kind === "Local") return `localhost:${t.localPort} → ${t.targetHost}:${t.targetPort}`;
  if (t.kind === "Remote") return `server:${t.remotePort} → ${t.targetHost}:${t.targetPort}`;
  return `SOCKS5 localhost:${t.localPort}`;
}

export type RowStatus = { text: string; tone: "danger" | "success" | "muted" };

export function rowStatus(t: Tunnel, list: TunnelsList): RowStatus {
  const error = list.errors[t.id];
  if (error !== undefined) return { text: error, tone: "danger" };
  if (list.active.includes(t.id)) return { text: "Running", tone: "success" };
  return { text: t.autoStart ? "Starts on connect" : "Stopped", tone: "muted" };
}

// Only digits are kept, clamped to 0..65535; no digits is 0.
export function portFieldValue(typed: string): number {
  const digits = typed.replace(/\D/g, "");
  if (digits === "") return 0;
  return Math.min(65535, Number(digits.slice(0, 6)));
}

export function namePlaceholder(t: Tunnel): string {
  return t.kind === "SOCKS" ? "SOCKS proxy" : `${t.targetHost}:${t.targetPort}`;
}

// The record the form sends: the name trimmed, or the placeholder when it is blank.
export function recordToSave(t: Tunnel): Tunnel {
  const name = t.name.trim();
  return { ...t, name: name === "" ? namePlaceholder(t) : name };
}

export function defaultServerId(active: string, tabs: string[], servers: { id: string }[]): string {
  if (servers.some((s) => s.id === active)) return active;
  return tabs[0] ?? servers[0]?.id ?? "";
}

export function newTunnel(serverId: string, localPort: number): Tunnel {
  return { id: "", name: "", serverId, kind: "Local", localPort, targetHost: "127.0.0.1", targetPort: 5432, remotePort: 8080, autoStart: false };
}

export function duplicateOf(t: Tunnel, localPort: number): Tunnel {
  return { ...t, id: "", name: `${t.name} copy`, localPort };
}
