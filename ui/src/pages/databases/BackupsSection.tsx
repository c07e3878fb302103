// "Backups": the dumps kept on the server in the engine's root-only folder, taken, downloaded,
// restored and deleted from here.
import { useCallback, useEffect, useState } from "react";
import { shellApi } from "../../api/app";
import { databasesApi, type DbBackupFile } from "../../api/databases";
import { filesApi } from "../../api/files";
import { copyPlain } from "../../frame/clipboard";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Channel, errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { dumpName, engineLabel, formatSize, offeredDatabases } from "./db_view";
import { usePage } from "./page_context";

export function backupFolder(engine: string): string {
  return `/var/backups/quarn/${engine}`;
}

// The restore target a dump points at: the database whose dump name is the dump's database part.
export function restoreTarget(targets: string[], entry: DbBackupFile): string {
  return targets.find((t) => dumpName(t) === entry.database) ?? targets[0] ?? "";
}

export function downloadRemote(serverId: string, path: string) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  void shellApi.chooseFolder({ title: `Choose a folder for ${name}` }).then(
    (folder) => {
      if (!folder) return;
      filesApi.download(serverId, crypto.randomUUID(), [path], folder, true, new Channel(() => {})).then(
        () => toast(`Saved ${name} to ${folder}.`, "ok"),
        (reason) => toast(`Download failed: ${errorText(reason)}`, "error"),
      );
    },
    (reason) => toast(errorText(reason), "error"),
  );
}

const when = (seconds: number) => new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export function BackupsSection() {
  const page = usePage();
  const { server, engine, record, listing, showSystem, canSudo, busy } = page;
  const folder = backupFolder(engine);
  const [files, setFiles] = useState<DbBackupFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [choice, setChoice] = useState("");
  const [restoring, setRestoring] = useState<DbBackupFile | null>(null);
  const newest = useNewestOnly();
  const offered = offeredDatabases(listing.data?.databases ?? [], showSystem);
  const chosen = offered.includes(choice) ? choice : (offered[0] ?? "");
  const taskRunning = busy.has("task");

  const refreshList = useCallback(() => {
    const current = newest();
    databasesApi.backups(server.id, engine).then(
      (list) => {
        if (!current()) return;
        setFiles(list);
        setError(null);
      },
      (reason) => current() && setError(errorText(reason)),
    );
  }, [server.id, engine, newest]);
  useEffect(refreshList, [refreshList]);

  const backUp = () => void page.task(() => databasesApi.backup(server.id, engine, chosen)).then(refreshList);
  const remove = (f: DbBackupFile) =>
    page.confirm({
      title: "Delete backup?",
      message: `${f.name} is permanently deleted from the server. This cannot be undone.`,
      label: "Delete",
      danger: true,
      action: () =>
        databasesApi
          .deleteBackup(server.id, engine, f.name)
          .then(
            () => toast(`Deleted backup ${f.name}.`, "ok"),
            (reason) => toast(errorText(reason), "error"),
          )
          .finally(refreshList),
    });

  return (
    <section className="card db-list db-backups">
      <div className="card-head">
        <h3>Backups {files && <span className="count">{files.length}</span>}</h3>
        <span className="spacer" />
        {offered.length > 0 && (
          <>
            <select className="select" aria-label="Database to back up" value={chosen} onChange={(e) => setChoice(e.target.value)}>
              {offered.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
            <button className="button primary" disabled={!canSudo || chosen === "" || taskRunning} onClick={backUp}>
              {taskRunning ? <Spinner /> : <Icon name="archive" />} Back up now
            </button>
          </>
        )}
        <button className="icon-button" title="Refresh" aria-label="Refresh backups" onClick={refreshList}>
          <Icon name="refresh" />
        </button>
      </div>
      <p className="muted small">
        Compressed {engine === "mongo" ? "mongodump archives" : "SQL dumps"} stored on the server in {folder} (readable by root only).
      </p>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : files === null ? (
        <p className="muted">
          <Spinner /> Loading backups…
        </p>
      ) : files.length === 0 ? (
        <p className="muted">No backups yet.</p>
      ) : (
        <table className="grid db-table db-backup-table">
          <thead>
            <tr>
              <th>Backup</th>
              <th>Taken</th>
              <th className="num">Size</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {files.map((f) => (
              <tr key={f.name}>
                <td className="mono">{f.name}</td>
                <td>{when(f.modified)}</td>
                <td className="num">{formatSize(f.size)}</td>
                <td className="db-row-actions">
                  <button className="icon-button" title="Download" aria-label={`Download ${f.name}`} onClick={() => downloadRemote(server.id, `${folder}/${f.name}`)}>
                    <Icon name="download" />
                  </button>
                  <button className="icon-button" title="Copy path" aria-label={`Copy path of ${f.name}`} onClick={() => void copyPlain(`${folder}/${f.name}`, "Path copied")}>
                    <Icon name="copy" />
                  </button>
                  <button className="button" disabled={taskRunning || !record.isActive} onClick={() => setRestoring(f)}>
                    Restore
                  </button>
                  <button className="icon-button" title="Delete backup" aria-label={`Delete backup ${f.name}`} onClick={() => remove(f)}>
                    <Icon name="trash" />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {restoring && <RestoreDialog entry={restoring} onClose={() => setRestoring(null)} />}
    </section>
  );
}

function RestoreDialog({ entry, onClose }: { entry: DbBackupFile; onClose: () => void }) {
  const page = usePage();
  const { engine, listing, server } = page;
  const mongo = engine === "mongo";
  const targets = (listing.data?.databases ?? []).filter((d) => !d.isSystem && d.name !== "template0").map((d) => d.name);
  const [target, setTarget] = useState(() => restoreTarget(targets, entry));
  const label = engineLabel(engine);
  const restore = () => {
    onClose();
    page.confirm({
      title: mongo ? "Overwrite collections from this backup?" : `Overwrite “${target}” with this backup?`,
      message: "Existing data that the backup replaces will be destroyed and cannot be recovered. This is your last chance to cancel.",
      label: "Overwrite and restore",
      danger: true,
      action: () =>
        void page
          .task(() => databasesApi.restore(server.id, engine, entry.name, target))
          .then((done) => {
            if (done) toast(`${label} restore complete.`, "ok");
          })
          .finally(() => page.reload()),
    });
  };
  return (
    <Modal
      title="Restore backup"
      width={540}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button danger" disabled={!mongo && target === ""} onClick={restore}>
            Restore…
          </button>
        </>
      }
    >
      <div className="form">
        <p className="mono">{entry.name}</p>
        <p className="muted">
          Taken {when(entry.modified)} · {formatSize(entry.size)}
        </p>
        {mongo ? (
          <ErrorBox>
            The archive is restored into the database it was taken from. Every collection in the archive is DROPPED and replaced with the backed-up version; documents
            written since the backup are lost.
          </ErrorBox>
        ) : targets.length === 0 ? (
          <InfoBox>There is no database to restore into. Create an empty database first.</InfoBox>
        ) : (
          <>
            <label className="field">
              <span className="field-label">Restore into</span>
              <select className="select" value={target} onChange={(e) => setTarget(e.target.value)}>
                {targets.map((t) => (
                  <option key={t} value={t}>
                    {t}
                  </option>
                ))}
              </select>
            </label>
            <ErrorBox>
              Every table in the backup is DROPPED in “{target}” and recreated from the backup. Rows written since the backup was taken are lost for good. Stop
              applications that use the database first, and consider backing up its current state.
            </ErrorBox>
          </>
        )}
      </div>
    </Modal>
  );
}
