// What the cleanup sheet adds up and names for a selection.
import type { CleanupScan, CleanupSelection } from "../../api/quick";

function limitBytes(limit: string): number {
  const [unit, n] = limit.split(":");
  return unit === "size" ? Number(n) * 1048576 : 0;
}

export function selectedBytes(s: CleanupSelection, scan: CleanupScan): number {
  let total = 0;
  if (s.cache) total += scan.cacheSize ?? 0;
  if (s.orphans) total += scan.orphanSize ?? 0;
  if (s.rotated) total += scan.rotatedSize ?? 0;
  if (s.tmp) total += scan.tmpSize ?? 0;
  if (s.userCaches) total += scan.userCacheSize ?? 0;
  if (s.journal) total += Math.max(0, (scan.journalSize ?? 0) - limitBytes(s.journalLimit));
  return total;
}

export function cleanupList(s: CleanupSelection, scan: CleanupScan): string[] {
  const list: string[] = [];
  if (s.cache) list.push("package cache");
  if (s.orphans && scan.orphans.length > 0) list.push("unused packages");
  if (s.journal) list.push("old journal entries");
  if (s.rotated) list.push("rotated logs");
  if (s.tmp) list.push(`temporary files older than ${scan.tmpDays} days`);
  if (s.userCaches) list.push("user caches");
  return list;
}
