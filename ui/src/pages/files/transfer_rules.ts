// Rules of uploads, downloads and copies that need no screen: names, conflict answers, labels and
// how a transfer row follows its channel.
import type { TransferEvent, TransferReply } from "../../api/files";

export type TransferStatus = "running" | "done" | "cancelled" | "failed";

export interface TransferRow {
  id: string;
  label: string;
  total: number;
  done: number;
  status: TransferStatus;
  error?: string;
  // What a finished transfer left out: the first paths and how many there were.
  skipped?: { paths: string[]; count: number };
}

// The last component of a local path; "/" and "\" both separate.
export function localName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1);
}

export type ConflictChoice = "cancel" | "skip" | "replace";

// The names to go ahead with after the user's answer.
export function answerConflicts(all: readonly string[], conflicts: readonly string[], choice: ConflictChoice): string[] {
  if (choice === "cancel") return [];
  if (choice === "replace") return [...all];
  const clashing = new Set(conflicts);
  return all.filter((name) => !clashing.has(name));
}

const counted = (names: readonly string[]) => (names.length === 1 ? names[0] : `${names.length} items`);

export const uploadLabel = (paths: readonly string[]) =>
  `Upload of ${paths.length === 1 ? localName(paths[0]) : `${paths.length} items`}`;
export const downloadLabel = (names: readonly string[]) => `Download of ${counted(names)}`;
export const copyLabel = (move: boolean, names: readonly string[], target: string) =>
  `${move ? "Move" : "Copy"} of ${counted(names)} to ${target}`;

export function applyTransferEvent(row: TransferRow, message: TransferEvent): TransferRow {
  if (message.event === "started") return { ...row, total: message.data.total };
  return { ...row, done: message.data.done };
}

// The row once its start call answered.
export function finishRow(row: TransferRow, failure: string | null, reply: TransferReply = null): TransferRow {
  if (failure === null && reply !== null && reply.skippedCount > 0)
    return { ...row, status: "done", skipped: { paths: reply.skipped, count: reply.skippedCount } };
  if (failure === null) return { ...row, status: "done" };
  if (failure === "Cancelled") return { ...row, status: "cancelled" };
  return { ...row, status: "failed", error: failure };
}

// How a finished row tells its outcome, and the longer text behind it (its hover title).
export function rowOutcome(row: TransferRow): { text: string; title: string } {
  if (row.status === "failed") return { text: `Failed: ${row.error ?? ""}`, title: row.error ?? row.label };
  if (row.status === "cancelled") return { text: "Cancelled", title: row.label };
  if (row.status === "running") return { text: "", title: row.label };
  const skipped = row.skipped;
  if (!skipped) return { text: "Done", title: row.label };
  const more = skipped.count - skipped.paths.length;
  const title = [
    `Not copied (links, FIFOs, sockets, devices or names this computer cannot hold):`,
    ...skipped.paths,
    ...(more > 0 ? [`and ${more} more`] : []),
  ].join("\n");
  return { text: `Done, ${skipped.count} ${skipped.count === 1 ? "item" : "items"} skipped`, title };
}

export function progressPercent(row: TransferRow): number {
  return row.total > 0 ? Math.min(100, (row.done / row.total) * 100) : 0;
}

export function queueHead(rows: readonly TransferRow[]): { running: number; failed: number } {
  return {
    running: rows.filter((r) => r.status === "running").length,
    failed: rows.filter((r) => r.status === "failed").length,
  };
}

export function conflictTitle(names: readonly string[]): string {
  return names.length === 1 ? `“${names[0]}” already exists` : `${names.length} items already exist`;
}
