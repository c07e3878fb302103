// The Backups page: the server's backup plans with their schedule and last run, the plan editor
// with the script it installs, running, deleting and the archives of a plan.
import { useCallback, useEffect, useRef, useState } from "react";
import { backupsApi, type BackupArchive, type BackupKind, type BackupListing, type BackupPlan } from "../../api/backups";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { showTask, waitForTask } from "../../state/tasks";
import {
  dayNames,
  isDatabaseKind,
  keepFromText,
  minuteChoices,
  newPlan,
  nextRun,
  planToSave,
  relativeTime,
  restoreHint,
  scheduleText,
  whatText,
  withKind,
} from "./backups_view";
import "./backups.css";
import { sudoAdvice } from "../../state/server_facts";

interface Confirmation {
  title: string;
  message: string;
  label: string;
  action: () => void;
}

const kinds: BackupKind[] = ["Folder", "MySQL / MariaDB", "PostgreSQL"];
const two = (n: number) => String(n).padStart(2, "0");

export function BackupsPage({ server }: { server: Server }) {
  const [listing, setListing] = useState<BackupListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<{ plan: BackupPlan; isNew: boolean } | null>(null);
  const [archivesOf, setArchivesOf] = useState<BackupPlan | null>(null);
  const [running, setRunning] = useState<Set<string>>(new Set());
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    setLoading(true);
    backupsApi.load(server.id).then(
      (answer) => {
        if (!newest()) return;
        setListing(answer);
        setError(null);
        setLoading(false);
      },
      (reason) => {
        if (!newest()) return;
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [server.id, begin]);

  useEffect(() => {
    setListing(null);
    setError(null);
    load();
  }, [load]);

  const canSudo = listing?.canSudo ?? false;

  const openNew = () =>
    backupsApi.newId().then(
      (id) => setEditing({ plan: newPlan(id), isNew: true }),
      (reason) => toast(errorText(reason), "error"),
    );

  const run = (plan: BackupPlan) => {
    setRunning((r) => new Set(r).add(plan.id));
    backupsApi
      .run(server.id, plan)
      .then((task) => {
        showTask(task);
        return waitForTask(task);
      })
      .catch((reason) => toast(errorText(reason), "error"))
      .finally(() => {
        setRunning((r) => {
          const next = new Set(r);
          next.delete(plan.id);
          return next;
        });
        load();
      });
  };

  const remove = (plan: BackupPlan) =>
    setConfirm({
      title: `Delete \u201c${plan.name}\u201d?`,
      message: `The schedule and script are removed from the server. Existing archives in /var/backups/quarn/plans/${plan.id} are kept; remove them yourself if you no longer need them.`,
      label: "Delete plan",
      action: () =>
        backupsApi
          .remove(server.id, plan, false)
          .then(
            () => toast(`Backup plan deleted: ${plan.name}`, "ok"),
            (reason) => toast(errorText(reason), "error"),
          )
          .finally(load),
    });

  return (
    <div className="page backups-page">
      <div className="page-head">
        <div className="grow">
          <h1>Backups</h1>
          <p className="muted small">Plans run on the server from root's crontab, so they keep running when this computer is off.</p>
        </div>
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={load}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
        <button className="button primary small" disabled={!canSudo} onClick={() => void openNew()}>
          New plan
        </button>
      </div>
      <div className="page-body">
        {error && <ErrorBox>{error}</ErrorBox>}
        {listing && !listing.canSudo && (
          <ErrorBox>Scheduling backups needs sudo. {sudoAdvice(server)}</ErrorBox>
        )}
        {!listing ? (
          !error && <Spinner />
        ) : listing.plans.length === 0 ? (
          <div className="empty-state">
            <h2>No backup plans</h2>
            <p className="muted">
              Archive a folder such as /var/www, or dump MySQL / PostgreSQL databases on a schedule, keep the last few copies and optionally send
              them off-site with rclone.
            </p>
            {canSudo && (
              <button className="button primary" onClick={() => void openNew()}>
                New plan
              </button>
            )}
          </div>
        ) : (
          <div className="card-grid">
            {listing.plans.map((plan) => (
              <PlanCard
                key={plan.id}
                plan={plan}
                listing={listing}
                running={running.has(plan.id)}
                onRun={() => run(plan)}
                onArchives={() => setArchivesOf(plan)}
                onEdit={() => setEditing({ plan, isNew: false })}
                onDelete={() => remove(plan)}
              />
            ))}
          </div>
        )}
      </div>
      {editing && (
        <PlanEditor
          serverId={server.id}
          initial={editing.plan}
          isNew={editing.isNew}
          hasRclone={listing?.hasRclone ?? false}
          onClose={() => setEditing(null)}
          onSaved={(plan) => {
            setEditing(null);
            toast(`Backup plan saved: ${plan.name}`, "ok");
            load();
          }}
        />
      )}
      {archivesOf && (
        <ArchivesDialog
          serverId={server.id}
          plan={archivesOf}
          archives={listing?.archives[archivesOf.id] ?? []}
          onClose={() => setArchivesOf(null)}
        />
      )}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={confirm.message}
          confirmLabel={confirm.label}
          danger
          onConfirm={confirm.action}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

function PlanCard(props: {
  plan: BackupPlan;
  listing: BackupListing;
  running: boolean;
  onRun: () => void;
  onArchives: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { plan, listing } = props;
  const status = listing.statuses[plan.id];
  const archives = listing.archives[plan.id] ?? [];
  const failed = status?.status !== undefined && status.status !== "ok";
  const now = Date.now();
  return (
    <div className="card backup-card" data-plan={plan.id}>
      <div className="card-head">
        <Icon name={plan.kind === "Folder" ? "folder" : "database"} />
        <div className="grow backup-title">
          <h3>{plan.name}</h3>
          <div className="muted small mono backup-what">{whatText(plan)}</div>
        </div>
        {props.running ? (
          <Spinner />
        ) : status ? (
          <span className={status.status === "ok" ? "pill backup-ok" : "pill backup-failed"}>
            {status.status === "ok" ? "Last run OK" : "Last run failed"}
          </span>
        ) : (
          <span className="pill">Not run yet</span>
        )}
      </div>
      <div className="backup-rows small">
        <div>
          {scheduleText(plan)} · next {relativeTime(nextRun(plan).getTime(), now)}
        </div>
        <div>
          Keeps the last {plan.keep} · {archives.length} on the server
        </div>
        {plan.remote !== "" && <div>Copied to {plan.remote}</div>}
        {status && (
          <div className={failed ? "danger-text backup-last" : "muted backup-last"} title={status.error}>
            {relativeTime(status.finished * 1000, now)} · {formatSize(status.size)} · took {Math.round(status.finished - status.started)} s
            {failed && status.error !== "" && ` · ${status.error}`}
          </div>
        )}
      </div>
      <div className="row backup-actions">
        <button className="button small" disabled={props.running || !listing.canSudo} onClick={props.onRun}>
          Run now
        </button>
        <button className="button small" disabled={archives.length === 0} onClick={props.onArchives}>
          Archives…
        </button>
        <span className="grow" />
        <Menu
          align="right"
          button={(toggle) => (
            <button className="icon-button" title="More" aria-label="More" onClick={toggle}>
              <Icon name="more" />
            </button>
          )}
          items={[
            { label: "Edit…", onSelect: props.onEdit },
            { label: "Delete plan…", onSelect: props.onDelete, danger: true, separatorBefore: true },
          ]}
        />
      </div>
    </div>
  );
}

function PlanEditor(props: {
  serverId: string;
  initial: BackupPlan;
  isNew: boolean;
  hasRclone: boolean;
  onClose: () => void;
  onSaved: (plan: BackupPlan) => void;
}) {
  const [form, setForm] = useState<BackupPlan>(props.initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [scriptOpen, setScriptOpen] = useState(false);
  const [script, setScript] = useState<string | null>(null);
  const begin = useNewestOnly();
  const nameRef = useRef<HTMLInputElement>(null);
  const toSave = planToSave(form);
  const previewKey = JSON.stringify(toSave);

  useEffect(() => nameRef.current?.focus(), []);
  useEffect(() => {
    if (!scriptOpen) return;
    const newest = begin();
    backupsApi.script(JSON.parse(previewKey) as BackupPlan).then(
      (text) => newest() && setScript(text),
      () => {},
    );
  }, [scriptOpen, previewKey, begin]);

  const set = (change: Partial<BackupPlan>) => setForm((f) => ({ ...f, ...change }));
  const save = () => {
    setSaving(true);
    setError(null);
    backupsApi.save(props.serverId, toSave).then(
      () => props.onSaved(toSave),
      (reason) => {
        setError(errorText(reason));
        setSaving(false);
      },
    );
  };
  const db = isDatabaseKind(form.kind);
  return (
    <Modal
      title={props.isNew ? "New backup plan" : "Edit backup plan"}
      width={560}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={saving} onClick={save}>
            {saving && <Spinner />}
            {props.isNew ? "Create plan" : "Save"}
          </button>
        </>
      }
    >
      <div className="form backup-form">
        {error && <ErrorBox>{error}</ErrorBox>}
        <label className="field">
          <span className="field-label">Name</span>
          <input ref={nameRef} className="input" placeholder="Website files" value={form.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">Back up</span>
          <select className="input select" value={form.kind} onChange={(e) => setForm((f) => withKind(f, e.target.value as BackupKind))}>
            {kinds.map((k) => (
              <option key={k}>{k}</option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">{db ? "Databases" : "Folder"}</span>
          <input
            className="input mono"
            placeholder={db ? "All databases (or names separated by spaces)" : "/var/www"}
            value={form.target}
            onChange={(e) => set({ target: e.target.value })}
          />
        </label>
        <div className="field">
          <span className="field-label">Repeat</span>
          <div className="segmented" role="radiogroup" aria-label="Repeat">
            {(["Hourly", "Daily", "Weekly"] as const).map((f) => (
              <button key={f} role="radio" aria-checked={form.frequency === f} className={form.frequency === f ? "on" : ""} onClick={() => set({ frequency: f })}>
                {f}
              </button>
            ))}
          </div>
        </div>
        {form.frequency === "Weekly" && (
          <label className="field">
            <span className="field-label">Day</span>
            <select className="input select" value={form.weekday} onChange={(e) => set({ weekday: Number(e.target.value) })}>
              {dayNames.map((d, i) => (
                <option key={d} value={i}>
                  {d}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="field">
          <span className="field-label">{form.frequency === "Hourly" ? "Minute past the hour" : "Time"}</span>
          <div className="row backup-time">
            {form.frequency !== "Hourly" && (
              <select className="input select" aria-label="Hour" value={form.hour} onChange={(e) => set({ hour: Number(e.target.value) })}>
                {Array.from({ length: 24 }, (_, h) => (
                  <option key={h} value={h}>
                    {two(h)}
                  </option>
                ))}
              </select>
            )}
            <select className="input select" aria-label="Minute" value={form.minute} onChange={(e) => set({ minute: Number(e.target.value) })}>
              {minuteChoices(form.minute).map((m) => (
                <option key={m} value={m}>
                  {two(m)}
                </option>
              ))}
            </select>
          </div>
        </div>
        <label className="field">
          <span className="field-label">Keep the last</span>
          <input className="input" type="number" min={1} max={365} value={form.keep} onChange={(e) => set({ keep: keepFromText(e.target.value) })} />
        </label>
        <label className="field">
          <span className="field-label">Off-site copy</span>
          <input
            className="input mono"
            placeholder="rclone remote, e.g. b2:bucket/server (optional)"
            value={form.remote}
            onChange={(e) => set({ remote: e.target.value })}
          />
          <span className="muted small">
            {props.hasRclone
              ? "Copied with rclone after each run. Configure remotes on the server with `rclone config`."
              : "rclone isn't installed on this server; archives stay on the server only."}
          </span>
        </label>
        <details className="backup-script" onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && setScriptOpen(true)}>
          <summary>Script that will run</summary>
          <pre className="mono selectable">{script ?? "…"}</pre>
        </details>
      </div>
    </Modal>
  );
}

function ArchivesDialog(props: { serverId: string; plan: BackupPlan; archives: BackupArchive[]; onClose: () => void }) {
  const [downloading, setDownloading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const download = (archive: BackupArchive) => {
    setDownloading(archive.path);
    setError(null);
    backupsApi
      .download(props.serverId, props.plan.id, archive.path)
      .then(
        (saved) => {
          toast(`Saved to ${saved}`, "ok");
          backupsApi.revealInFolder(saved).catch(() => {});
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setDownloading(null));
  };
  return (
    <Modal
      title={`Archives: ${props.plan.name}`}
      description={`/var/backups/quarn/plans/${props.plan.id}`}
      width={640}
      onClose={props.onClose}
      footer={
        <button className="button" onClick={props.onClose}>
          Done
        </button>
      }
    >
      {error && <ErrorBox>{error}</ErrorBox>}
      <table className="table backup-archives">
        <thead>
          <tr>
            <th>File</th>
            <th>Size</th>
            <th>Created</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {props.archives.map((a) => (
            <tr key={a.path}>
              <td className="mono">{a.name}</td>
              <td>{formatSize(a.size)}</td>
              <td>{new Date(a.date * 1000).toLocaleString()}</td>
              <td>
                <button className="button small" disabled={downloading !== null} onClick={() => download(a)}>
                  {downloading === a.path && <Spinner />}
                  Download
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted small mono backup-hint">{restoreHint(props.plan.kind)}</p>
    </Modal>
  );
}
