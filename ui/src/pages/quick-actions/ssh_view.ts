// The SSH sheets' local checks, the same refusals as the back end's.
import type { Server } from "../../api/servers";

export function loginGuard(server: Server, passwordLogin: boolean, rootLogin: string): string | null {
  const password = server.authMethod === "Password";
  if (!passwordLogin && password)
    return "Quarn logs in to this server with a password. Switch the saved connection to an SSH key first (edit the server), then turn password login off.";
  if (server.username === "root" && rootLogin === "no")
    return "You are logged in as root. Create another user with sudo and connect as that user before blocking root login.";
  if (server.username === "root" && rootLogin === "prohibit-password" && password)
    return "You are logged in as root with a password. Switch the saved connection to an SSH key first.";
  return null;
}

export function portEntryValid(entry: string, ports: number[]): boolean {
  if (!/^\d+$/.test(entry)) return false;
  const n = Number(entry);
  return n >= 1 && n <= 65535 && !ports.includes(n);
}
