// The Redis view's rules: key counts from the INFO report, the scan loop, the console's log and
// reply caps, and the command batches of the value editor.
import type { RedisCommand, RedisInfoSection, RedisKeyEntry, RedisKeyValue, RedisReply, RedisScanPage } from "../../../api/dbclient";

export const DATABASES = Array.from({ length: 16 }, (_, n) => n);
export const STATS_REFRESH_MS = 5_000;
export const SCAN_CALLS = 25;
export const LOG_ENTRIES = 300;
export const REPLY_CHARS = 20_000;

// db number -> keys, from the "Keyspace" section's "dbN:keys=K,..." lines.
export function keyspaceCounts(sections: RedisInfoSection[]): Map<number, number> {
  const counts = new Map<number, number>();
  for (const section of sections) {
    if (section.name !== "Keyspace") continue;
    for (const [field, value] of section.items) {
      const db = /^db(\d+)$/.exec(field);
      const keys = /(?:^|,)keys=(\d+)/.exec(value);
      if (db && keys) counts.set(Number(db[1]), Number(keys[1]));
    }
  }
  return counts;
}

export function databaseLabel(dbn: number, counts: Map<number, number>): string {
  const keys = counts.get(dbn);
  return keys === undefined ? `db${dbn}` : `db${dbn} (${keys})`;
}

export interface ScanResult {
  added: RedisKeyEntry[];
  next: string;
}

// One press of "Scan" or "Load more": pages from `cursor` until a key not listed yet has come,
// the scan is complete ("0") or SCAN_CALLS calls were made. Keys already listed are dropped.
export async function scanKeys(
  scan: (cursor: string) => Promise<RedisScanPage>,
  cursor: string,
  listed: ReadonlySet<string>,
): Promise<ScanResult> {
  const seen = new Set(listed);
  const added: RedisKeyEntry[] = [];
  let next = cursor;
  for (let call = 0; call < SCAN_CALLS; call++) {
    const page = await scan(next);
    next = page.next;
    for (const key of page.keys) {
      if (seen.has(key.name)) continue;
      seen.add(key.name);
      added.push(key);
    }
    if (added.length > 0 || next === "0") break;
  }
  return { added, next };
}

export function appendEntry<T>(log: T[], entry: T): T[] {
  const out = [...log, entry];
  return out.length > LOG_ENTRIES ? out.slice(out.length - LOG_ENTRIES) : out;
}

export function shownReply(reply: string): string {
  return reply.length > REPLY_CHARS ? `${reply.slice(0, REPLY_CHARS)}\n… (reply truncated for display)` : reply;
}

export function firstWord(line: string): string {
  const blank = line.indexOf(" ");
  return blank < 0 ? line : line.slice(0, blank);
}

export function confirmTitle(line: string): string {
  return `Run ${firstWord(line).toUpperCase()}?`;
}

export function emptyLogText(dbn: number): string {
  return `Type a Redis command below. It runs against db${dbn} through redis-cli on the server.`;
}

// The number a reply holds: an integer, or a string reply's text that reads as one.
export function replyNumber(reply: RedisReply | undefined): number | null {
  if (!reply) return null;
  if (reply.kind === "integer") return reply.value;
  if (reply.kind === "string" && /^[+-]?\d+$/.test(reply.value.text)) return Number(reply.value.text);
  return null;
}

export function replyText(reply: RedisReply | undefined): string | null {
  if (!reply) return null;
  if (reply.kind === "integer") return String(reply.value);
  if (reply.kind === "string") return reply.value.text;
  if (reply.kind === "status") return reply.value;
  return null;
}

export function replyError(reply: RedisReply | undefined): string | null {
  return reply?.kind === "error" ? reply.value : null;
}

export function entryCommands(key: string): RedisCommand[] {
  return [
    ["TYPE", key],
    ["TTL", key],
    ["MEMORY", "USAGE", key],
  ];
}

// A key's list entry from the replies of entryCommands; null when the key is gone.
export function entryFromReplies(key: string, replies: RedisReply[]): RedisKeyEntry | null {
  const type = replyText(replies[0]) ?? "?";
  if (type === "none") return null;
  return { name: key, type, ttl: replyNumber(replies[1]) ?? -1, bytes: replyNumber(replies[2]), binaryName: false };
}

export const EDITABLE_TYPES = ["string", "hash", "list", "set", "zset"];

export function shownCount(value: RedisKeyValue): number {
  return value.type === "hash" || value.type === "zset" ? value.pairs.length : value.items.length;
}

export function lengthNote(value: RedisKeyValue): string | null {
  if (value.type === "string" || !EDITABLE_TYPES.includes(value.type)) return null;
  const shown = shownCount(value);
  if (value.length <= shown) return null;
  return `Showing ${shown} of ${value.length}. Use the Console for the rest.`;
}

export function expiryText(ttl: number): string {
  if (ttl < 0) return "no expiry";
  if (ttl < 120) return `expires in ${ttl} s`;
  if (ttl < 7200) return `expires in ${Math.floor(ttl / 60)} min`;
  if (ttl < 172800) return `expires in ${Math.floor(ttl / 3600)} h`;
  return `expires in ${Math.floor(ttl / 86400)} d`;
}

export const EXPIRY_REFUSED = "Enter the lifetime in whole seconds, or leave empty to remove the expiry.";

export function expiryBatch(key: string, seconds: string): RedisCommand[] | { error: string } {
  const text = seconds.trim();
  if (text === "") return [["PERSIST", key]];
  if (!/^\d+$/.test(text)) return { error: EXPIRY_REFUSED };
  const digits = text.replace(/^0+/, "");
  if (digits === "") return { error: EXPIRY_REFUSED };
  return [["EXPIRE", key, digits]];
}

export const SCORE_REFUSED = "The score must be a number.";

export function scoreProblem(score: string): string | null {
  const text = score.trim();
  return text !== "" && Number.isFinite(Number(text)) ? null : SCORE_REFUSED;
}

export function removalMarker(): string {
  return `__quarn_removed_${crypto.randomUUID()}`;
}

// Removing one element: a hash field, a set or sorted-set member, or the list item at an index
// (LSET then LREM of a marker no real item holds, since Redis removes list items by value only).
export function removeBatch(type: string, key: string, element: string | number, marker = removalMarker()): RedisCommand[] {
  switch (type) {
    case "hash":
      return [["HDEL", key, String(element)]];
    case "zset":
      return [["ZREM", key, String(element)]];
    case "set":
      return [["SREM", key, String(element)]];
    default:
      return [
        ["LSET", key, String(element), marker],
        ["LREM", key, "1", marker],
      ];
  }
}

export type NewKeyType = "string" | "hash" | "list" | "set" | "zset";
export const NEW_KEY_TYPES: NewKeyType[] = ["string", "hash", "list", "set", "zset"];

export interface NewKey {
  type: NewKeyType;
  name: string;
  field: string; // hash field
  value: string; // string value, hash value, list item, set or sorted-set member
  score: string; // sorted set
}

// The command that creates a key of a collection type (after the existence check) or, for a
// string, the SET ... NX that refuses an existing name by itself.
export function newKeyCommand(key: NewKey): RedisCommand {
  switch (key.type) {
    case "string":
      return ["SET", key.name, key.value, "NX"];
    case "hash":
      return ["HSET", key.name, key.field, key.value];
    case "list":
      return ["RPUSH", key.name, key.value];
    case "set":
      return ["SADD", key.name, key.value];
    case "zset":
      return ["ZADD", key.name, key.score.trim(), key.value];
  }
}

export function existsText(name: string): string {
  return `A key named “${name}” already exists.`;
}

// The fields of the statistics tab, section by section, by their INFO names; fields the server
// does not report are left out.
export const STATISTICS: [string, string[]][] = [
  ["Server", ["redis_version", "redis_mode", "os", "arch_bits", "process_id", "tcp_port", "uptime_in_seconds", "uptime_in_days", "config_file"]],
  ["Memory", ["used_memory_human", "used_memory_rss_human", "used_memory_peak_human", "maxmemory_human", "maxmemory_policy", "mem_fragmentation_ratio"]],
  ["Clients", ["connected_clients", "blocked_clients", "maxclients"]],
  [
    "Stats",
    [
      "total_connections_received",
      "total_commands_processed",
      "instantaneous_ops_per_sec",
      "keyspace_hits",
      "keyspace_misses",
      "expired_keys",
      "evicted_keys",
      "rejected_connections",
    ],
  ],
  ["Replication", ["role", "connected_slaves", "master_host", "master_link_status"]],
  ["Persistence", ["loading", "rdb_changes_since_last_save", "rdb_last_save_time", "rdb_last_bgsave_status", "aof_enabled", "aof_last_write_status"]],
];

export function statisticsFields(sections: RedisInfoSection[]): { name: string; items: [string, string][] }[] {
  const out: { name: string; items: [string, string][] }[] = [];
  for (const [name, fields] of STATISTICS) {
    const items = new Map(sections.filter((s) => s.name === name).flatMap((s) => s.items));
    const shown = fields.filter((f) => items.has(f)).map((f): [string, string] => [f, items.get(f)!]);
    if (shown.length > 0) out.push({ name, items: shown });
  }
  const keyspace = sections.filter((s) => s.name === "Keyspace").flatMap((s) => s.items);
  out.push({ name: "Keyspace", items: keyspace });
  return out;
}
