// What stands for a server on screen: badge, group colour, SSH command line, attention text.
import type { Server } from "../api/servers";
import type { SnapshotFacts } from "../api/fleet";

export const builtInGroups: readonly { name: string; color: string }[] = [
  { name: "Production", color: "#0a84ff" },
  { name: "Staging", color: "#ff9f0a" },
  { name: "Development", color: "#bf5af2" },
  { name: "Testing", color: "#ffd60a" },
  { name: "Local", color: "#8e8e93" },
  { name: "Personal", color: "#30b45a" },
];

export const otherGroupColor = "#0a84ff";

export function sameGroup(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export function builtInGroup(name: string): { name: string; color: string } | undefined {
  return builtInGroups.find((g) => sameGroup(g.name, name));
}

const groupIcons: Record<string, string> = {
  Production: "factory",
  Staging: "layers",
  Development: "code",
  Testing: "flask",
  Local: "home",
  Personal: "user",
};

// Built-in groups have their own icon; the others share the folder.
export function groupIcon(name: string): string {
  return groupIcons[builtInGroup(name)?.name ?? ""] ?? "folder";
}

export function groupColor(name: string): string {
  return builtInGroup(name)?.color ?? otherGroupColor;
}

export function badgeInitials(name: string): string {
  const parts = name.split(/[^\p{L}\p{N}]+/u).filter((p) => p !== "");
  if (parts.length === 0) return "SR";
  const chars = (text: string) => Array.from(text);
  if (parts.length >= 2) return (chars(parts[0])[0] + chars(parts[1])[0]).toUpperCase();
  return chars(parts[0]).slice(0, 2).join("").toUpperCase();
}

export function badgeColor(server: Pick<Server, "colorHex" | "group">): string {
  return server.colorHex || groupColor(server.group);
}

const plainShellWord = /^[A-Za-z0-9_@%+=:,./-]+$/;

function shellWord(text: string): string {
  return plainShellWord.test(text) ? text : `'${text.replaceAll("'", "'\\''")}'`;
}

export function sshCommandLine(server: Server): string {
  const parts = ["ssh"];
  if (server.port !== 22) parts.push("-p", String(server.port));
  if (server.authMethod === "SSH Private Key" && server.keyPath) parts.push("-i", shellWord(server.keyPath));
  if (server.jumpHost) parts.push("-J", shellWord(server.jumpHost));
  // User and host come from the library, which an imported backup fills: they are quoted as a shell
  // reads them, and one that starts with "-" follows "--", so that ssh never takes it for an option.
  const destination = `${server.username}@${server.host}`;
  if (destination.startsWith("-")) parts.push("--");
  parts.push(shellWord(destination));
  return parts.join(" ");
}

export function attentionText(snapshot: SnapshotFacts | undefined): string | null {
  if (!snapshot) return null;
  const parts: string[] = [];
  const disk = snapshot.latest?.disk;
  if (typeof disk === "number" && disk >= 85) parts.push(`root disk ${Math.round(disk)}% full`);
  const failed = snapshot.failedUnits ?? 0;
  if (failed > 0) parts.push(`${failed} failed service${failed === 1 ? "" : "s"}`);
  return parts.length ? parts.join(", ") : null;
}

// Sizes in steps of 1000 with one decimal; whole bytes have none.
export function formatSize(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB", "PB"];
  if (!(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

export function addressLine(server: Server): string {
  return `${server.username}@${server.host}${server.port !== 22 ? `:${server.port}` : ""}`;
}

// What to do when work needs sudo and the login has none. A password login's password is its sudo
// password, so nothing more can be saved for it: its account has no sudo rights.
export function sudoAdvice(server: Pick<Server, "authMethod">): string {
  return server.authMethod === "Password"
    ? "This login's account has no sudo rights: log in as a user who has them, or as root."
    : "Log in as root, or save a sudo password in the server's settings.";
}
