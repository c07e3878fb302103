// What the Runtimes page shows of a scan and of the vendors' release lists.
import type { AvailableVersions, RuntimeInstall, RuntimeKind, RuntimeScan } from "../../api/runtimes";

export const KIND_NAMES: Record<RuntimeKind, string> = { node: "Node.js", go: "Go", bun: "Bun" };

function parts(v: string): number[] {
  return v.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
}

export function older(a: string, b: string): boolean {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p < q;
  }
  return false;
}

const major = (v: string) => v.split(".")[0];
const majorMinor = (v: string) => v.split(".").slice(0, 2).join(".");

export function updateLine(kind: RuntimeKind, v: string): string {
  return kind === "go" ? majorMinor(v) : major(v);
}

export function installLine(kind: RuntimeKind, v: string): string {
  return kind === "node" ? major(v) : majorMinor(v);
}

export function updateCandidate(kind: RuntimeKind, install: RuntimeInstall, installs: RuntimeInstall[], available: AvailableVersions | undefined): string | null {
  if (!available || available.versions.length === 0) return null;
  if (install.origin.kind !== "quarn" && install.origin.kind !== "nvm") return null;
  const line = updateLine(kind, install.version);
  const newest = available.versions.find((v) => updateLine(kind, v) === line);
  if (!newest || !older(install.version, newest)) return null;
  if (installs.some((i) => i.runtime === install.runtime && i.origin.label === install.origin.label && i.version === newest)) return null;
  return newest;
}

export function defaultNote(scan: RuntimeScan, kind: RuntimeKind): string | null {
  const system = scan.systemDefault[kind];
  const login = scan.loginDefault[kind];
  if (system) {
    const forUser = login && login.realPath !== system.realPath ? ` · for ${scan.host.user}: ${login.path}` : "";
    return `\`${kind}\` → ${system.path}${forUser}`;
  }
  if (scan.installs.some((i) => i.runtime === kind)) return `\`${kind}\` is not on the system PATH`;
  return null;
}

export function isOwnNvm(scan: RuntimeScan, install: RuntimeInstall): boolean {
  return install.origin.kind === "nvm" && install.realPath.startsWith(`${scan.host.home}/`);
}

// The badges after the origin of an install.
export function defaultBadges(scan: RuntimeScan, kind: string, install: RuntimeInstall): string[] {
  const out: string[] = [];
  if (scan.systemDefault[kind]?.realPath === install.realPath) out.push("System default");
  else if (scan.loginDefault[kind]?.realPath === install.realPath) out.push(`Default for ${scan.host.user}`);
  if (isOwnNvm(scan, install) && scan.nvm && install.version === scan.nvm.defaultVersion) out.push("nvm default");
  return out;
}

export function noSudoText(user: string): string {
  return `sudo is not available for ${user} on this server. Installed runtimes are listed, but system-wide installs, default switches and PHP changes are disabled. nvm for ${user} still works.`;
}

// The newest listed version of each release line.
export function newestPerLine(kind: RuntimeKind, available: AvailableVersions): [string, string, string][] {
  return available.lines.map(([key, label]) => [key, label, available.versions.find((v) => installLine(kind, v) === key) ?? ""]);
}

// The PHP line of the php alternative's path (/usr/bin/php8.3 gives 8.3), else null.
export function defaultLine(alternative: string): string | null {
  const found = /\/php(\d+\.\d+)$/.exec(alternative);
  return found ? found[1] : null;
}

// The lines apt offers that are not installed yet.
export function offeredLines(overview: { lines: { line: string }[]; availableLines: [string, string][] }): [string, string][] {
  return overview.availableLines.filter(([line]) => !overview.lines.some((l) => l.line === line));
}

// An install inside another user's home: none of its programs are run from this page.
export function isOthersInstall(scan: RuntimeScan, install: RuntimeInstall): boolean {
  const p = install.realPath;
  return (p.startsWith("/home/") || p.startsWith("/root/")) && !p.startsWith(`${scan.host.home}/`);
}
