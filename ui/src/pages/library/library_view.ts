// What the library shows: chips, the visible servers, their table order and the fleet tiles.
import type { SnapshotFacts } from "../../api/fleet";
import type { Server } from "../../api/servers";
import { attentionText, builtInGroups, formatSize, sameGroup } from "../../state/server_facts";
import type { ConnError, ConnState, Live } from "../../state/view";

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

// The servers in their library order (favourites first, then by name), each with the lower-case
// texts the filter looks in, prepared once per library so that a keystroke only scans them.
export interface LibraryIndex {
  servers: Server[];
  texts: string[];
  groups: string[];
}

const byName = new Intl.Collator();

export function libraryIndex(servers: Server[]): LibraryIndex {
  const sorted = [...servers].sort((a, b) => Number(b.isFavorite) - Number(a.isFavorite) || byName.compare(a.name, b.name));
  // The separator keeps a filter text from matching across two fields.
  const texts = sorted.map((s) => [s.name, s.host, s.group, s.username, ...s.tags].join("\u0000").toLowerCase());
  return { servers: sorted, texts, groups: sorted.map((s) => s.group.trim().toLowerCase()) };
}

export function filterIndex(index: LibraryIndex, chip: string | null, filter: string): Server[] {
  const text = filter.toLowerCase();
  const group = chip === null || chip === FAVORITES ? null : chip.trim().toLowerCase();
  if (chip === null && !text) return index.servers;
  return index.servers.filter(
    (s, i) => (chip === null || (group === null ? s.isFavorite : index.groups[i] === group)) && (!text || index.texts[i].includes(text)),
  );
}

export function visibleServers(servers: Server[], chip: string | null, filter: string): Server[] {
  return filterIndex(libraryIndex(servers), chip, filter);
}

export type SortColumn = "name" | "group" | "cpu" | "ram" | "disk" | "status";

export type RowStatus = "Attention" | "Connected" | "Unreachable" | "Login failed" | "Host key changed" | "Connecting" | "Not connected";

// A failed connection says why: a server that refused the login or showed another host key was
// reached, and calling it unreachable would send the user looking in the wrong place.
const errorStatus: Record<ConnError["kind"], RowStatus> = {
  unreachable: "Unreachable",
  authFailed: "Login failed",
  hostKeyChanged: "Host key changed",
};

export interface RowFacts {
  server: Server;
  cpu: number | null;
  ram: number | null;
  disk: number | null;
  status: RowStatus;
  attention: string | null;
}

export function rowFacts(server: Server, conn: ConnState, live: Live | undefined, snapshot: SnapshotFacts | undefined): RowFacts {
  const connected = conn.state === "connected";
  const attention = connected ? attentionText(snapshot) : null;
  const last = (list: number[] | undefined) => (list && list.length ? list[list.length - 1] : null);
  const status =
    conn.state === "connected"
      ? attention
        ? "Attention"
        : "Connected"
      : conn.state === "error"
        ? errorStatus[conn.error.kind] ?? "Unreachable"
        : conn.state === "connecting"
          ? "Connecting"
          : "Not connected";
  return {
    server,
    cpu: connected ? (last(live?.cpu) ?? server.metrics.cpuUsagePercent ?? null) : null,
    ram: connected ? last(live?.mem) : null,
    disk: connected ? (snapshot?.latest?.disk ?? null) : null,
    status,
    attention,
  };
}

// The card's RAM figure, in the unit the server's saved record keeps (10^9 bytes), so that it reads
// the same while connected (live) and after disconnecting (saved).
export function memoryTotalGb(server: Server, live: Live | undefined): number {
  return live?.metrics ? live.metrics.memTotal / 1e9 : (server.metrics.memoryTotalGB ?? 0);
}

// What the card and the row say of a server's system. A server never connected has nothing
// measured: its saved zeros mean "not known" and are not shown as readings.
export interface SystemFacts {
  os: string;
  cores: number | null;
  memoryGb: number | null;
}

export function systemFacts(server: Server, conn: ConnState, live: Live | undefined): SystemFacts {
  const cores = live?.metrics?.cores || server.metrics.cpuCores || 0;
  const memoryGb = memoryTotalGb(server, live);
  const seen = server.lastConnected > 0 || conn.state === "connected" || !!live?.metrics;
  return {
    os: server.osName || (seen ? "Unknown OS" : "Never connected"),
    cores: cores > 0 ? cores : null,
    memoryGb: memoryGb > 0 ? memoryGb : null,
  };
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
  // Servers in error, by why their connection failed.
  errors: Record<ConnError["kind"], number>;
  averageCpu: string;
  network: string;
}

export function fleetTiles(servers: Server[], conns: Record<string, ConnState>, snapshots: Record<string, SnapshotFacts>): FleetTiles {
  const connected = servers.filter((s) => conns[s.id]?.state === "connected");
  const errors = { unreachable: 0, authFailed: 0, hostKeyChanged: 0 };
  for (const s of servers) {
    const conn = conns[s.id];
    if (conn?.state === "error") errors[conn.error.kind in errors ? conn.error.kind : "unreachable"] += 1;
  }
  const failed = errors.unreachable + errors.authFailed + errors.hostKeyChanged;
  const withAttention = connected.filter((s) => attentionText(snapshots[s.id])).length;
  const readings = connected.map((s) => snapshots[s.id]?.latest).filter((l) => l != null);
  const average = readings.length ? `${Math.round(readings.reduce((sum, l) => sum + l.cpu, 0) / readings.length)}%` : "–";
  const network = readings.length ? `${formatSize(readings.reduce((sum, l) => sum + l.rx + l.tx, 0))}/s` : "–";
  return {
    connected: connected.length,
    total: servers.length,
    attention: withAttention + failed,
    errors,
    averageCpu: average,
    network,
  };
}

// "need attention", with the servers in error counted by why: "(1 unreachable, 2 login failed)".
export function attentionLabel(errors: FleetTiles["errors"]): string {
  const parts = [
    errors.unreachable && `${errors.unreachable} unreachable`,
    errors.authFailed && `${errors.authFailed} login failed`,
    errors.hostKeyChanged && `${errors.hostKeyChanged} host key changed`,
  ].filter(Boolean);
  return parts.length ? `need attention (${parts.join(", ")})` : "need attention";
}
