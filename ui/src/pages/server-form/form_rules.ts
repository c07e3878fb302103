// The server form's own rules. Validation is the back end's: the form sends what was typed.
import type { SavedSecrets, SecretsInput, Server, SshConfigHost } from "../../api/servers";
import { builtInGroups, sameGroup } from "../../state/server_facts";

export function newServerTemplate(port: number): Server {
  return {
    id: "",
    name: "",
    host: "",
    port,
    username: "root",
    authMethod: "SSH Private Key",
    group: "Production",
    osName: "",
    kernelVersion: "",
    arch: "",
    status: "Disconnected",
    isFavorite: false,
    lastConnected: 0,
    tags: [],
    colorHex: null,
    keyPath: null,
    jumpHost: null,
    metrics: { cpuUsagePercent: 0, cpuCores: 0, memoryUsedGB: 0, memoryTotalGB: 0, uptimeString: "" },
  };
}

export function portDigits(text: string): string {
  return text.replace(/\D/g, "");
}

export function portFromInput(text: string): number {
  const digits = portDigits(text);
  return digits ? Number(digits) : 0;
}

export function recordForSave(record: Server): Server {
  return record.name === "" ? { ...record, name: record.host } : record;
}

export type SecretKind = keyof SecretsInput;

export interface SecretFieldView {
  removal: boolean;
  placeholder: string;
  link: "Remove" | "Keep" | null;
}

export function secretFieldView(saved: boolean, value: string | undefined, ownPlaceholder: string): SecretFieldView {
  const removal = saved && value === "";
  const placeholder = removal ? "Removed when you save" : saved && value === undefined ? "Saved (leave empty to keep)" : ownPlaceholder;
  return { removal, placeholder, link: saved ? (removal ? "Keep" : "Remove") : null };
}

// An emptied field goes back to keeping the saved secret; only "Remove" sends an empty text.
export function typeSecret(secrets: SecretsInput, kind: SecretKind, text: string): SecretsInput {
  const next = { ...secrets };
  if (text === "") delete next[kind];
  else next[kind] = text;
  return next;
}

export function removeSecret(secrets: SecretsInput, kind: SecretKind): SecretsInput {
  return { ...secrets, [kind]: "" };
}

export function keepSecret(secrets: SecretsInput, kind: SecretKind): SecretsInput {
  const next = { ...secrets };
  delete next[kind];
  return next;
}

export const noSecretsSaved: SavedSecrets = { password: false, passphrase: false, sudo: false };

export function splitTags(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => piece.replace(/^#/, "").trim().toLowerCase())
    .filter((piece) => piece !== "");
}

export function addTags(tags: string[], text: string): string[] {
  const next = [...tags];
  for (const tag of splitTags(text)) if (!next.includes(tag)) next.push(tag);
  return next;
}

export function tagSuggestions(servers: Server[], chosen: string[], input: string): string[] {
  const prefix = input.toLowerCase();
  const all = [...new Set(servers.flatMap((s) => s.tags))].sort((a, b) => a.localeCompare(b));
  return all.filter((t) => !chosen.includes(t) && (!input || t.startsWith(prefix))).slice(0, 8);
}

export function groupOptions(servers: Server[], current: string): string[] {
  const options = builtInGroups.map((g) => g.name);
  for (const name of [...servers.map((s) => s.group), current].map((g) => g.trim())) {
    if (name && !options.some((o) => sameGroup(o, name))) options.push(name);
  }
  return options;
}

// A new group named like an existing option, in any letter case, becomes that option.
export function resolveNewGroup(options: string[], input: string): string | null {
  const name = input.trim();
  if (!name) return null;
  return options.find((o) => sameGroup(o, name)) ?? name;
}

const gitHosts = ["github.com", "gitlab.com", "bitbucket.org", "ssh.dev.azure.com", "codeberg.org"];

export function isGitHost(host: string): boolean {
  const lower = host.toLowerCase();
  return gitHosts.some((g) => lower === g || lower.endsWith(`.${g}`));
}

export function isSavedEntry(entry: SshConfigHost, servers: Server[]): boolean {
  return servers.some(
    (s) => s.host === entry.host && s.port === entry.port && (entry.user === null || s.username === entry.user),
  );
}

export function fillFromImport(record: Server, entry: SshConfigHost): Server {
  return {
    ...record,
    name: entry.alias,
    host: entry.host,
    port: entry.port,
    username: entry.user ?? record.username,
    keyPath: entry.keyPath ?? record.keyPath,
    jumpHost: entry.jumpHost ?? null,
    authMethod: entry.keyPath ? "SSH Private Key" : record.authMethod,
  };
}

export function importRecord(entry: SshConfigHost, group: string): Server {
  return {
    ...newServerTemplate(entry.port),
    name: entry.alias,
    host: entry.host,
    username: entry.user ?? "root",
    keyPath: entry.keyPath ?? null,
    jumpHost: entry.jumpHost ?? null,
    authMethod: entry.keyPath ? "SSH Private Key" : "SSH Agent",
    group,
  };
}
