// What the library shows: chips, the visible servers, their table order and the fleet tiles.
import type { SnapshotFacts } from "../../api/fleet";
import type { Server } from "../../api/servers";
import { attentionText, builtInGroups, formatSize, sameGroup } from "../../state/server_facts";
import type { ConnState, Live } from "../../state/view";

export const FAVORITES = "\u0000favorites";

export function groupChips(servers: Server[]): string[] {
  const chips: string[] = [];
  if (servers.some((s) => s.isFavorite)) chips.push(FAVORITES);
  for (const g of builtInGroups) if (servers.some((s) => sameGroup(s.group, g.name))) chips.push(g.name);
  for (const s of servers) {
    const name = s.group.trim();
    if (name && !chips.some((c) => c !== FAVORITES && sameGroup(c, name))) chips.push(name);
  }
  return chips;
}

export function visibleServers(servers: Server[], chip: string | null, filter: string): Server[] {
  const text = filter.toLowerCase();
  const hit = (s: Server) =>
    [s.name, s.host, s.group, s.username, ...s.tags].some((v) => v.toLowerCase().includes(text));
  return servers
    .filter((s) => (chip === null ? true : chip === FAVORITES ? s.isFavorite : sameGroup(s.group, chip)))
    .filter((s) => !text || hit(s))
    .sort((a, b) => Number(b.isFavorite) - Number(a.isFavorite) || a.name.localeCompare(b.name));
}

export type SortColumn = "name" | "group" | "cpu" | "ram" | "disk" | "status";

export interface RowFacts {
  server: Server;
  cpu: number | null;
  ram: number | null;
  disk: number | null;
  status: "Attention" | "Connected" | "Unreachable" | "Connecting" | "Not connected";
  attention: string | null;
}

export function rowFacts(server: Server, conn: ConnState, live: Live | undefined, snapshots: Record<string, SnapshotFacts>): RowFacts {
  const connected = conn.state === "connected";
  const attention = connected ? attentionText(snapshots[server.id]) : null;
  const last = (list: number[] | undefined) => (list && list.length ? list[list.length - 1] : null);
  const status =
    conn.state === "connected"
      ? attention
        ? "Attention"
        : "Connected"
      : conn.state === "error"
        ? "Unreachable"
        : conn.state === "connecting"
          ? "Connecting"
          : "Not connected";
  return {
    server,
    cpu: connected ? (last(live?.cpu) ?? server.metrics.cpuUsagePercent ?? null) : null,
    ram: connected ? last(live?.mem) : null,
    disk: connected ? (snapshots[server.id]?.latest?.disk ?? null) : null,
    status,
    attention,
  };
}

// The card's RAM figure, in the unit the server's saved record keeps (10^9 bytes), so that it reads
// the same while connected (live) and after disconnecting (saved).
export function memoryTotalGb(server: Server, live: Live | undefined): number {
  return live?.metrics ? live.metrics.memTotal / 1e9 : (server.metrics.memoryTotalGB ?? 0);
}

// Names, groups and status rise; numbers fall, missing ones last. Ties go by name.
export function sortRows(rows: RowFacts[], column: SortColumn, reversed: boolean): RowFacts[] {
  const byName = (a: RowFacts, b: RowFacts) => a.server.name.localeCompare(b.server.name);
  const numeric = (v: number | null) => v ?? -1;
  const compare = (a: RowFacts, b: RowFacts): number => {
    switch (column) {
      case "name":
        return byName(a, b);
      case "group":
        return a.server.group.localeCompare(b.server.group) || byName(a, b);
      case "status":
        return a.status.localeCompare(b.status) || byName(a, b);
      default:
        return numeric(b[column]) - numeric(a[column]) || byName(a, b);
    }
  };
  const sorted = [...rows].sort(compare);
  return reversed ? sorted.reverse() : sorted;
}

export interface FleetTiles {
  connected: number;
  total: number;
  attention: number;
  unreachable: number;
  averageCpu: string;
  network: string;
}

export function fleetTiles(servers: Server[], conns: Record<string, ConnState>, snapshots: Record<string, SnapshotFacts>): FleetTiles {
  const connected = servers.filter((s) => conns[s.id]?.state === "connected");
  const unreachable = servers.filter((s) => conns[s.id]?.state === "error").length;
  const withAttention = connected.filter((s) => attentionText(snapshots[s.id])).length;
  const readings = connected.map((s) => snapshots[s.id]?.latest).filter((l) => l != null);
  const average = readings.length ? `${Math.round(readings.reduce((sum, l) => sum + l.cpu, 0) / readings.length)}%` : "–";
  const network = readings.length ? `${formatSize(readings.reduce((sum, l) => sum + l.rx + l.tx, 0))}/s` : "–";
  return {
    connected: connected.length,
    total: servers.length,
    attention: withAttention + unreachable,
    unreachable,
    averageCpu: average,
    network,
  };
}
