// What the server overview shows: percentages, durations, bar levels, service tiles and the
// points of its history charts.
import type { HistoryPoint, OverviewServices } from "../../api/fleet";
import type { SudoMode } from "../../api/servers";

export function percentText(value: number | null | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? `${value.toFixed(1)} %` : "–";
}

export function ratioPercent(part: number, whole: number): number {
  return whole > 0 ? (part / whole) * 100 : 0;
}

// How full a file system is, as df's "Use%" reads it: used of what its users could hold (used
// plus free), so that blocks reserved for root never hide a disk that is full for its users.
export function diskPercent(disk: { used: number; free: number; total: number }): number {
  return disk.used + disk.free > 0 ? ratioPercent(disk.used, disk.used + disk.free) : ratioPercent(disk.used, disk.total);
}

// "59m", "1h 0m", "1d 1h".
export function durationShort(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.trunc(seconds) : 0;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
}

export function barLevel(value: number): "bad" | "warn" | "" {
  return value >= 90 ? "bad" : value >= 75 ? "warn" : "";
}

export function loggedInAs(username: string, mode: SudoMode | undefined): string {
  if (mode === "root") return "root";
  const level = mode === "passwordless" ? "sudo without password" : mode === "password" ? "sudo with saved password" : "no sudo";
  return `${username} (${level})`;
}

export type TileState = "running" | "stopped" | "missing" | "unknown";

export interface ServiceTile {
  title: string;
  state: TileState;
  detail: string;
  page: string;
  // The tab the page opens on.
  devTab?: string;
}

const displayNames: Record<string, string> = {
  nginx: "Nginx",
  apache2: "Apache",
  httpd: "Apache",
  caddy: "Caddy",
  lsws: "OpenLiteSpeed",
  lshttpd: "OpenLiteSpeed",
  mysql: "MySQL",
  mysqld: "MySQL",
  mariadb: "MariaDB",
  postgresql: "PostgreSQL",
  mongod: "MongoDB",
  "redis-server": "Redis",
  redis: "Redis",
  "valkey-server": "Valkey",
  docker: "Docker",
};

const webNames = ["nginx", "apache2", "httpd", "caddy", "lsws", "lshttpd"];
const databaseNames = ["mysql", "mysqld", "mariadb", "postgresql", "mongod", "redis-server", "redis", "valkey-server"];

function namesOf(pairs: [string, string][]): string {
  const names: string[] = [];
  for (const [name] of pairs) {
    const shown = displayNames[name] ?? name;
    if (!names.includes(shown)) names.push(shown);
  }
  return (names.includes("MariaDB") ? names.filter((n) => n !== "MySQL") : names).join(", ");
}

function unitTile(title: string, page: string, names: string[], services: OverviewServices): ServiceTile {
  const pairs = services.units.filter(([name]) => names.includes(name));
  if (pairs.length === 0) return { title, page, state: "missing", detail: "Not installed" };
  const active = pairs.filter(([, state]) => state === "active");
  if (active.length > 0) return { title, page, state: "running", detail: namesOf(active) };
  return { title, page, state: "stopped", detail: `${namesOf(pairs)} stopped` };
}

export function serviceTiles(services: OverviewServices): ServiceTile[] {
  const docker = unitTile("Docker", "docker", ["docker"], services);
  const firewall: ServiceTile = { title: "Firewall", page: "firewall", state: "missing", detail: "Not installed" };
  if (services.firewall) {
    const [name, state] = services.firewall;
    if (state === "active") Object.assign(firewall, { state: "running", detail: `${name} active` });
    // On in its settings, but its service is not running: nothing filters.
    else if (state === "stopped") Object.assign(firewall, { state: "stopped", detail: `${name} on, not filtering` });
    else if (state !== "") Object.assign(firewall, { state: "stopped", detail: `${name} off` });
    else Object.assign(firewall, { state: "unknown", detail: name });
  }
  return [
    unitTile("Web server", "webServers", webNames, services),
    unitTile("Databases", "databases", databaseNames, services),
    docker.state === "missing" && services.docker ? { ...docker, state: "unknown", detail: "Installed" } : docker,
    firewall,
  ];
}

export function pm2Tile(apps: { status?: unknown }[]): ServiceTile {
  const total = apps.length;
  const online = apps.filter((a) => a.status === "online").length;
  const errored = apps.some((a) => a.status === "errored");
  return {
    title: "PM2",
    page: "processes",
    devTab: "pm2",
    state: errored ? "stopped" : total > 0 ? "running" : "missing",
    detail: total > 0 ? `${online} of ${total} online` : "No apps",
  };
}

// The polyline points of values on a width × height box, oldest on the left.
export function curvePoints(values: number[], width: number, height: number, max: number): string {
  if (values.length < 2) return "";
  const top = max > 0 ? max : 1;
  const step = width / (values.length - 1);
  return values
    .map((v, i) => {
      const y = height - (Math.max(0, Math.min(top, Number.isFinite(v) ? v : 0)) / top) * (height - 2) - 1;
      return `${(i * step).toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
}

// A history curve: each point at its own time, so that a pause in the readings shows as a long
// stretch and minute averages beside 10-second points keep their true spacing.
export function timedCurvePoints(times: number[], values: number[], width: number, height: number, max: number): string {
  if (values.length < 2) return "";
  const first = times[0];
  const span = times[times.length - 1] - first;
  if (!(span > 0)) return curvePoints(values, width, height, max);
  const top = max > 0 ? max : 1;
  return values
    .map((v, i) => {
      const x = ((times[i] - first) / span) * width;
      const y = height - (Math.max(0, Math.min(top, Number.isFinite(v) ? v : 0)) / top) * (height - 2) - 1;
      return `${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
}

export const historyRanges = [
  { label: "1 h", range: 3600 },
  { label: "24 h", range: 86400 },
  { label: "7 d", range: 604800 },
] as const;

const weekdays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

export function timeLabel(t: number, range: number): string {
  const date = new Date(t * 1000);
  const hh = String(date.getHours()).padStart(2, "0");
  const mm = String(date.getMinutes()).padStart(2, "0");
  return range >= 604800 ? `${weekdays[date.getDay()]} ${hh}:00` : `${hh}:${mm}`;
}

export function historyCaption(points: HistoryPoint[]): string {
  return points.length === 0
    ? "Collecting — the first points appear within 20 seconds"
    : `${points.length} samples · kept on this computer for 7 days`;
}
