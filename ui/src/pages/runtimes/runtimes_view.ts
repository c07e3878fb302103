// What the Runtimes page shows of a scan and of the vendors' release lists.
import type { AvailableVersions, RuntimeInstall, RuntimeKind, RuntimeScan } from "../../api/runtimes";

export const KIND_NAMES: Record<RuntimeKind, string> = { node: "Node.js", go: "Go", bun: "Bun" };
export const RUNTIME_BINARIES: Record<RuntimeKind, string[]> = { node: ["node", "npm", "npx", "corepack"], go: ["go", "gofmt"], bun: ["bun", "bunx"] };
export const RUNTIMES_ROOT = "/opt/quarn/runtimes";
// The nvm release that the back end installs, whose install script it checks by its digest.
export const NVM_VERSION = "0.40.6";
// Where the official builds come from, for the install box's note.
export const SOURCES: Record<RuntimeKind, string> = { node: "nodejs.org", go: "go.dev", bun: "Bun's GitHub releases" };

export const installFolder = (kind: RuntimeKind, v: string) => `${RUNTIMES_ROOT}/${kind}/${v}`;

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

// The extra PHP archives, as the package-source row names them.
export const PHP_UBUNTU_ARCHIVE = "ondrej/php";
export const PHP_UBUNTU_PPA_HOST = "ppa.launchpadcontent.net";
export const PHP_DEBIAN_HOST = "packages.sury.org";
export const PHP_EXTENSION_CHIPS = ["curl", "mbstring", "xml", "zip", "opcache", "intl", "gd", "mysql", "pgsql", "sqlite3", "bcmath", "readline"];
// Package suffixes that "Available to install" never offers.
export const PHP_HIDDEN_SUFFIXES = ["cli", "fpm", "cgi", "common", "dev", "phpdbg", "embed", "dbg", "litespeed"];

// A candidate as shown: without the epoch, cut before the first "-", "+" or "~".
export function candidateDisplay(candidate: string): string {
  const colon = candidate.indexOf(":");
  const rest = colon >= 0 ? candidate.slice(colon + 1) : candidate;
  return rest.split(/[-+~]/)[0];
}

// The PHP line of an install's version: its first two parts.
export function phpRowLine(version: string): string {
  return version.split(".").slice(0, 2).join(".");
}

// An install inside another user's home: none of its programs are run from this page.
export function isOthersInstall(scan: RuntimeScan, install: RuntimeInstall): boolean {
  const p = install.realPath;
  return (p.startsWith("/home/") || p.startsWith("/root/")) && !p.startsWith(`${scan.host.home}/`);
}

// The versions of a release line, newest first.
export function lineVersions(kind: RuntimeKind, available: AvailableVersions, line: string): string[] {
  return available.versions.filter((v) => installLine(kind, v) === line);
}

export function isSystemDefault(scan: RuntimeScan, kind: string, install: RuntimeInstall): boolean {
  return scan.systemDefault[kind]?.realPath === install.realPath;
}

export interface RowActions {
  update: boolean;
  setNvmDefault: boolean;
  setDefault: boolean;
  npmGlobals: boolean;
  uninstall: boolean;
  // Buttons that need root are disabled without sudo.
  updateNeedsSudo: boolean;
  uninstallNeedsSudo: boolean;
}

// Which actions an install row offers.
export function rowActions(scan: RuntimeScan, kind: RuntimeKind, install: RuntimeInstall, update: string | null): RowActions {
  const ownNvm = isOwnNvm(scan, install);
  const origin = install.origin.kind;
  const packaged = install.origin.package !== null && scan.host.packageManager !== "none";
  return {
    update: update !== null && (origin === "quarn" || ownNvm),
    setNvmDefault: ownNvm && scan.nvm?.defaultVersion !== install.version,
    setDefault: !["nvm", "snap", "userDir"].includes(origin) && !isSystemDefault(scan, kind, install),
    npmGlobals: kind === "node" && !isOthersInstall(scan, install),
    uninstall: ownNvm || origin === "quarn" || packaged,
    updateNeedsSudo: origin === "quarn",
    uninstallNeedsSudo: !ownNvm,
  };
}

// The confirmation of removing an install of origin quarn or from a package.
export function uninstallMessage(scan: RuntimeScan, kind: RuntimeKind, install: RuntimeInstall): { title: string; message: string } {
  const name = KIND_NAMES[kind];
  const isDefault = isSystemDefault(scan, kind, install);
  let message = install.origin.kind === "quarn" ? `This deletes ${install.prefix}.` : `This removes the package ${install.origin.package} with ${scan.host.packageManager}.`;
  if (isDefault) {
    const others = scan.installs.some((i) => i.runtime === kind && i.id !== install.id && i.origin.kind !== "nvm");
    message += ` It is the system default right now: after removal \`${kind}\` will ${others ? "not resolve to this version any more. Set another version as default afterwards." : "no longer be on the PATH."}`;
  }
  message += " Services or cron jobs that call it by absolute path will stop working.";
  return { title: isDefault ? `Uninstall the default ${name} ${install.version}?` : `Uninstall ${name} ${install.version}?`, message };
}

// The php.ini settings of the settings form, in their fixed order.
export const PHP_INI_KEYS = ["upload_max_filesize", "post_max_size", "memory_limit", "max_execution_time", "max_input_vars", "display_errors", "date.timezone", "opcache.enable"];
const SWITCHES = ["display_errors", "opcache.enable"];
export const isSwitchKey = (key: string) => SWITCHES.includes(key);

// The normal form of a value, as the back end computes it.
export function phpIniNormalize(key: string, raw: string): string {
  const value = raw.trim();
  if (isSwitchKey(key)) return ["1", "on", "yes", "true", "stdout", "stderr"].includes(value.toLowerCase()) ? "On" : "Off";
  return value === "no value" ? "" : value;
}

// The key's rule message, or null when the value passes.
export function phpIniCheck(key: string, value: string): string | null {
  if (["upload_max_filesize", "post_max_size", "memory_limit"].includes(key) && !/^(-1|[0-9]+[KMGkmg]?)$/.test(value)) return `${key}: use a size such as 64M, 1G or -1`;
  if (["max_execution_time", "max_input_vars"].includes(key) && !/^[0-9]+$/.test(value)) return `${key}: use a whole number`;
  if (key === "date.timezone" && !/^[A-Za-z0-9_+/-]*$/.test(value)) return "date.timezone: use a name such as Europe/Berlin";
  return null;
}

export interface RefsRequest {
  title: string;
  oldPath: string;
  newPath: string;
  choices: [string, string][];
  note: string;
}

// The references request of an install row: the other installs of the kind as choices, the
// newest newer one of the same line preselected, else the system default, else the first.
export function refsRequestFor(scan: RuntimeScan, kind: RuntimeKind, install: RuntimeInstall): RefsRequest {
  const name = KIND_NAMES[kind];
  const others = scan.installs.filter((i) => i.runtime === kind && i.id !== install.id && i.prefix !== install.prefix);
  const line = updateLine(kind, install.version);
  const newer = others.find((i) => updateLine(kind, i.version) === line && older(install.version, i.version));
  const system = others.find((i) => isSystemDefault(scan, kind, i));
  const pick = newer ?? system ?? others[0];
  return {
    title: `${name} ${install.version}`,
    oldPath: install.prefix,
    newPath: pick?.prefix ?? "",
    choices: others.map((i) => [`${name} ${i.version} (${i.origin.label})`, i.prefix]),
    note: "",
  };
}
