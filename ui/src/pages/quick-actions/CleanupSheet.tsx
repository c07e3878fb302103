// The disk cleanup sheet: the sizes of each category from the last scan, what to delete, and the
// cleanup run as a task.
import { useState } from "react";
import { quickApi, type CleanupSelection } from "../../api/quick";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { toast } from "../../ipc";
import { openServer } from "../../state/navigation";
import { formatSize } from "../../state/server_facts";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";
import { freedBytes } from "./quick_view";
import { cleanupList, selectedBytes } from "./cleanup_view";

const LIMITS: [string, string][] = [
  ["size:100", "Keep newest 100 MB"],
  ["size:500", "Keep newest 500 MB"],
  ["days:7", "Keep last 7 days"],
  ["days:30", "Keep last 30 days"],
];

export function CleanupSheet({ page }: { page: QuickPage }) {
  const scan = page.cleanup;
  const [selection, setSelection] = useState<CleanupSelection>({
    cache: true,
    orphans: true,
    journal: false,
    journalLimit: "size:100",
    rotated: true,
    tmp: true,
    userCaches: false,
  });
  const [days, setDays] = useState(String(scan?.tmpDays ?? 7));
  const running = page.busy.has("cleanup");
  const set = (patch: Partial<CleanupSelection>) => setSelection((s) => ({ ...s, ...patch }));
  const size = (bytes: number | null | undefined) => (bytes === null || bytes === undefined ? "—" : formatSize(bytes));
  const enabled = {
    cache: !!scan?.cacheManager,
    orphans: (scan?.orphans.length ?? 0) > 0,
    journal: scan?.journalSize !== null && scan?.journalSize !== undefined,
    rotated: true,
    tmp: true,
    userCaches: true,
  };
  const ticked = (key: keyof typeof enabled) => selection[key] && enabled[key];
  const effective: CleanupSelection = {
    ...selection,
    cache: ticked("cache"),
    orphans: ticked("orphans"),
    journal: ticked("journal"),
  };
  const total = scan ? selectedBytes(effective, scan) : 0;
  const list = scan ? cleanupList(effective, scan) : [];
  const dayCount = Number(days || "0");

  const clean = () =>
    page.ask({
      title: `Delete about ${formatSize(total)}?`,
      message: `This permanently removes: ${list.join(", ")}. It cannot be undone.`,
      confirmLabel: "Clean",
      danger: true,
      run: () =>
        void page.task("cleanup", () => quickApi.cleanupRun(page.server.id, effective)).then((done) => {
          const freed = done ? freedBytes(done.logs) : null;
          if (done?.status === "completed") {
            page.setLastFreed(freed ?? 0);
            toast(`Freed ${formatSize(freed ?? 0)}.`, "ok");
          } else if (done?.status === "failed" && freed !== null) {
            // The script measures what it freed after every step, also after a failed one.
            page.setLastFreed(freed);
            toast(`A cleanup step failed; its log is in the tasks panel. Freed ${formatSize(freed)}.`, "error");
          }
          void page.scanCleanup(dayCount);
        }),
    });

  const row = (key: keyof typeof enabled, title: string, subtitle: string, bytes?: number | null, extra?: React.ReactNode) => (
    <div className="qa-category" key={key}>
      <input type="checkbox" aria-label={title} checked={ticked(key)} disabled={!enabled[key]} onChange={(e) => set({ [key]: e.target.checked })} />
      <div className="grow">
        <b>{title}</b>
        <span className="muted small">{subtitle}</span>
        {extra}
      </div>
      {bytes !== undefined && <span className="nowrap">{size(bytes)}</span>}
    </div>
  );

  return (
    <Modal
      title="Disk cleanup"
      width={620}
      onClose={() => page.openSheet(null)}
      footer={
        <>
          <button className="button" onClick={() => page.openSheet(null)}>
            Close
          </button>
          <button className="button" disabled={page.cleanupLoading || running} onClick={() => void page.scanCleanup(scan?.tmpDays ?? 7)}>
            Scan again
          </button>
          <button className="button danger" disabled={!scan || list.length === 0 || running || !page.canSudo} onClick={clean}>
            {running && <Spinner />}
            Clean selected…
          </button>
        </>
      }
    >
      <AdminNote page={page} />
      {page.cleanupError && <ErrorBox>{page.cleanupError}</ErrorBox>}
      {!scan ? (
        <Spinner />
      ) : (
        <div>
          {!scan.scannedAsRoot && <InfoBox>Scanned without sudo: some sizes may be too small.</InfoBox>}
          {row("cache", "Package cache", scan.cacheManager ? `Downloaded ${scan.cacheManager} packages` : "No package cache", scan.cacheSize)}
          {row(
            "orphans",
            "Unused packages",
            scan.orphans.length ? `${scan.orphans.length} packages nothing depends on${scan.orphans.some((o) => o.isKernel) ? " (includes old kernels)" : ""}` : "None",
            scan.orphanSize,
          )}
          {row(
            "journal",
            "System journal",
            scan.journalSize === null ? "No journal" : `${formatSize(scan.journalSize)} in /var/log/journal`,
            undefined,
            ticked("journal") && (
              <select className="select" aria-label="Journal limit" value={selection.journalLimit} onChange={(e) => set({ journalLimit: e.target.value })}>
                {LIMITS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            ),
          )}
          {row("rotated", "Rotated logs", `${scan.rotatedCount} compressed or numbered files in /var/log`, scan.rotatedSize)}
          {row(
            "tmp",
            "Old temporary files",
            `${scan.tmpCount} files in /tmp and /var/tmp`,
            scan.tmpSize,
            <span className="qa-field small">
              older than
              <input className="input qa-number" aria-label="Days" value={days} onChange={(e) => setDays(e.target.value.replace(/\D/g, ""))} />
              days
              <button className="button small" disabled={page.cleanupLoading || dayCount === scan.tmpDays} onClick={() => void page.scanCleanup(dayCount)}>
                Rescan
              </button>
            </span>,
          )}
          {row("userCaches", "User caches", "~/.cache of root and every user (rebuilt by programs as needed)", scan.userCacheSize)}
          {scan.docker.length > 0 && (
            <div className="qa-category">
              <div className="grow">
                <b>Docker</b>
                <span className="muted small">{scan.docker.map(([type, sz, reclaimable]) => `${type}: ${sz} (${reclaimable} reclaimable)`).join(" · ")}</span>
              </div>
              <button
                className="button small"
                onClick={() => {
                  page.openSheet(null);
                  openServer(page.server.id, "docker");
                }}
              >
                Open Docker page
              </button>
            </div>
          )}
          <p>
            Selected: about {formatSize(total)} <span className="muted">· {formatSize(scan.freeBytes ?? 0)} free on / now</span>
          </p>
        </div>
      )}
    </Modal>
  );
}
