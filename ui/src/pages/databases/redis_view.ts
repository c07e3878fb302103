// The Redis overview's rules: uptime, the settings dialog's checks and what it sends.
export const evictionPolicies = [
  "noeviction",
  "allkeys-lru",
  "allkeys-lfu",
  "allkeys-random",
  "volatile-lru",
  "volatile-lfu",
  "volatile-random",
  "volatile-ttl",
];

export function uptimeText(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d >= 1) return `${d}d ${h}h`;
  if (h >= 1) return `${h}h ${m}m`;
  return `${m}m`;
}

export function redisPasswordProblem(password: string): string | null {
  if (password === "") return "Enter a password.";
  if ([...password].length < 8) return "Use at least 8 characters; Redis passwords can be guessed very quickly.";
  for (const c of password) {
    const code = c.codePointAt(0)!;
    if (code <= 32 || code >= 127 || `"'\\#`.includes(c)) return "Use printable ASCII without spaces, quotes, backslashes or #.";
  }
  return null;
}

// The memory value sent: null when unchanged, "0" for an emptied field, else the trimmed text.
export function maxMemoryToSend(text: string, current: string): string | null {
  const trimmed = text.trim();
  if (trimmed === current) return null;
  return trimmed === "" ? "0" : trimmed;
}
