// The Deploy page: the server's git deploy apps with their last deploys, the app editor, the deploy
// key dialog, deploying now, installing git and removing apps.
import { useCallback, useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { deployApi, type DeployApp, type Deployments } from "../../api/deploy";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useBusyKeys } from "../../state/busy_keys";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { appToSave, canSave, deployCommand, githubHost, githubKeysUrl, isSshRepo, newApp, relativeTime, webPath } from "./deploy_view";
import "./deploy.css";
import { sudoAdvice } from "../../state/server_facts";

interface Confirmation {
  title: string;
  message: string;
  label: string;
  action: () => void;
}

export function DeployPage({ server }: { server: Server }) {
  const [answer, setAnswer] = useState<Deployments | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<{ app: DeployApp; isNew: boolean } | null>(null);
  const [keyOf, setKeyOf] = useState<DeployApp | null>(null);
  const { busy, mark } = useBusyKeys();
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    setLoading(true);
    deployApi.load(server.id).then(
      (next) => {
        if (!newest()) return;
        setAnswer(next);
        setError(null);
        setLoading(false);
        for (const name of next.upgraded) toast(`Deployment script updated: ${name}`, "ok");
      },
      (reason) => {
        if (!newest()) return;
        setError(errorText(reason));
        setLoading(false);
      },
    );
  }, [server.id, begin]);

  useEffect(() => {
    setAnswer(null);
    setError(null);
    load();
  }, [load]);

  const canSudo = answer?.canSudo ?? false;

  const taskAction = (key: string, call: () => Promise<string>) => {
    mark(key, true);
    call()
      .then((task) => {
        showTask(task);
        return waitForTask(task);
      })
      .catch((reason) => toast(errorText(reason), "error"))
      .finally(() => {
        mark(key, false);
        load();
      });
  };

  const openNew = () =>
    deployApi.newId().then(
      (id) => setEditing({ app: newApp(id), isNew: true }),
      (reason) => toast(errorText(reason), "error"),
    );

  const remove = (app: DeployApp) =>
    setConfirm({
      title: `Remove \u201c${app.name}\u201d?`,
      message: `Quarn stops managing this deployment (and auto-deploy). The checkout in ${app.path} is kept.`,
      label: "Remove",
      action: () =>
        deployApi
          .remove(server.id, app)
          .then(
            () => toast(`Deployment removed: ${app.name}`, "ok"),
            (reason) => toast(errorText(reason), "error"),
          )
          .finally(load),
    });

  const copyCommand = (app: DeployApp) =>
    shellApi.copyText(deployCommand(app.id)).then(
      () => toast("Deploy command copied", "ok"),
      (reason) => toast(errorText(reason), "error"),
    );

  return (
    <div className="page deploy-page">
      <div className="page-head">
        <div className="grow">
          <h1>Deploy</h1>
          <p className="muted small">Pull a Git branch into a folder on the server and run your build commands. Optional auto-deploy checks every 5 minutes.</p>
        </div>
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={load}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
        <button className="button primary small" disabled={!canSudo} onClick={() => void openNew()}>
          New app
        </button>
      </div>
      <div className="page-body">
        {error && <ErrorBox>{error}</ErrorBox>}
        {answer && !answer.canSudo && (
          <ErrorBox>Setting up deployments needs sudo. {sudoAdvice(server)}</ErrorBox>
        )}
        {answer && !answer.hasGit && (
          <InfoBox>
            <div className="row deploy-git">
              <span className="grow">git is not installed on this server.</span>
              <button
                className="button small"
                disabled={!canSudo || busy.has("git")}
                onClick={() => taskAction("git", () => deployApi.installGit(server.id))}
              >
                {busy.has("git") && <Spinner />}
                Install git
              </button>
            </div>
          </InfoBox>
        )}
        {!answer ? (
          !error && <Spinner />
        ) : answer.apps.length === 0 ? (
          <div className="empty-state">
            <Icon name="rocket" />
            <h2>No apps yet</h2>
            <p className="muted">
              Connect a GitHub, GitLab or any Git repository. For private repositories Quarn creates a deploy key on the server for you to add to
              the repository.
            </p>
            {canSudo && (
              <button className="button primary" onClick={() => void openNew()}>
                New app
              </button>
            )}
          </div>
        ) : (
          <div className="deploy-list">
            {answer.apps.map((app) => (
              <AppCard
                key={app.id}
                app={app}
                answer={answer}
                busy={busy.has(app.id)}
                unfolded={unfolded.has(app.id)}
                onToggleHistory={(open) =>
                  setUnfolded((u) => {
                    const next = new Set(u);
                    if (open) next.add(app.id);
                    else next.delete(app.id);
                    return next;
                  })
                }
                onDeploy={() => taskAction(app.id, () => deployApi.run(server.id, app))}
                onKey={() => setKeyOf(app)}
                onEdit={() => setEditing({ app, isNew: false })}
                onCopy={() => void copyCommand(app)}
                onRemove={() => remove(app)}
              />
            ))}
          </div>
        )}
      </div>
      {editing && (
        <AppEditor
          serverId={server.id}
          initial={editing.app}
          isNew={editing.isNew}
          onClose={() => setEditing(null)}
          onSaved={(app) => {
            setEditing(null);
            toast(`Deployment saved: ${app.name}`, "ok");
            load();
            if (isSshRepo(app.repo)) setKeyOf(app);
          }}
        />
      )}
      {keyOf && <KeyDialog app={keyOf} publicKey={answer?.publicKeys[keyOf.id]} onClose={() => setKeyOf(null)} />}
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

function AppCard(props: {
  app: DeployApp;
  answer: Deployments;
  busy: boolean;
  unfolded: boolean;
  onToggleHistory: (open: boolean) => void;
  onDeploy: () => void;
  onKey: () => void;
  onEdit: () => void;
  onCopy: () => void;
  onRemove: () => void;
}) {
  const { app, answer } = props;
  const status = answer.statuses[app.id];
  const history = answer.history[app.id] ?? [];
  const path = webPath(app.repo);
  return (
    <div className="card deploy-card" data-app={app.id}>
      <div className="card-head">
        <div className="grow deploy-title">
          <h3>{app.name}</h3>
          <div className="muted small mono deploy-where">
            <button className="link" onClick={() => void shellApi.openUrl(`https://${path}`).catch(() => {})}>
              {path}
            </button>
            {" · "}
            {app.branch}
            {" → "}
            {app.path}
            {" · as "}
            {app.user}
          </div>
        </div>
        {app.autoDeploy && <span className="pill">Auto-deploy</span>}
        {props.busy ? (
          <Spinner />
        ) : status ? (
          <span className={status.status === "ok" ? "pill deploy-ok" : "pill deploy-failed"}>{status.status === "ok" ? "Deployed" : "Failed"}</span>
        ) : (
          <span className="pill">Never deployed</span>
        )}
      </div>
      {status && (
        <div className="row small deploy-last">
          <span className="mono">{status.commit}</span>
          <span className="grow deploy-message">{status.message}</span>
          <span className="muted">
            {relativeTime(status.finished)} · took {Math.round(status.finished - status.started)} s
          </span>
        </div>
      )}
      {status && status.status !== "ok" && status.error !== "" && <div className="danger-text mono small deploy-error">{status.error}</div>}
      {history.length > 1 && (
        <details className="deploy-history" open={props.unfolded} onToggle={(e) => props.onToggleHistory((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>Recent deployments</summary>
          <ul>
            {history.slice(0, 10).map((h, i) => (
              <li key={i} className="row small">
                <span className={h.status === "ok" ? "deploy-dot ok" : "deploy-dot bad"} />
                <span className="mono">{h.commit}</span>
                <span className="grow deploy-message">{h.message}</span>
                <span className="muted">{relativeTime(h.finished)}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
      <div className="row deploy-actions">
        <button className="button primary small" disabled={props.busy || !answer.canSudo || !answer.hasGit} onClick={props.onDeploy}>
          Deploy now
        </button>
        {isSshRepo(app.repo) && (
          <button className="button small" onClick={props.onKey}>
            Deploy key…
          </button>
        )}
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
            { label: "Copy deploy command", onSelect: props.onCopy },
            { label: "Remove app…", onSelect: props.onRemove, danger: true, separatorBefore: true },
          ]}
        />
      </div>
    </div>
  );
}

function AppEditor(props: { serverId: string; initial: DeployApp; isNew: boolean; onClose: () => void; onSaved: (app: DeployApp) => void }) {
  const [form, setForm] = useState<DeployApp>(props.initial);
  const [presets, setPresets] = useState<[string, string][]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => nameRef.current?.focus(), []);
  useEffect(() => {
    deployApi.presets().then(setPresets, () => {});
  }, []);

  const set = (change: Partial<DeployApp>) => setForm((f) => ({ ...f, ...change }));
  const save = () => {
    const app = appToSave(form);
    setSaving(true);
    setError(null);
    deployApi.save(props.serverId, app).then(
      () => props.onSaved(app),
      (reason) => {
        setError(errorText(reason));
        setSaving(false);
      },
    );
  };
  return (
    <Modal
      title={props.isNew ? "New app" : `Edit ${props.initial.name}`}
      width={600}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={saving || !canSave(form)} onClick={save}>
            {saving && <Spinner />}
            {props.isNew ? "Create" : "Save"}
          </button>
        </>
      }
    >
      <div className="form deploy-form">
        {error && <ErrorBox>{error}</ErrorBox>}
        <label className="field">
          <span className="field-label">Name</span>
          <input ref={nameRef} className="input" placeholder="Shop" value={form.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">Repository</span>
          <input
            className="input mono"
            placeholder={`git@${githubHost}:acme/shop.git or https://…`}
            value={form.repo}
            onChange={(e) => set({ repo: e.target.value.trim() })}
          />
          <span className="muted small">
            {isSshRepo(form.repo)
              ? "An SSH repository: Quarn creates a deploy key on the server and shows it after saving."
              : "HTTPS works for public repositories. For private ones use the SSH URL (git@…)."}
          </span>
        </label>
        <label className="field">
          <span className="field-label">Branch</span>
          <input className="input mono" placeholder="main" value={form.branch} onChange={(e) => set({ branch: e.target.value.trim() })} />
        </label>
        <label className="field">
          <span className="field-label">Folder</span>
          <input className="input mono" placeholder="/var/www/app" value={form.path} onChange={(e) => set({ path: e.target.value.trim() })} />
        </label>
        <label className="field">
          <span className="field-label">Run as user</span>
          <input className="input mono" placeholder="www-data" value={form.user} onChange={(e) => set({ user: e.target.value.trim() })} />
        </label>
        <label className="field">
          <span className="field-label">After updating the code, run</span>
          <textarea
            className="input mono deploy-commands"
            spellCheck={false}
            placeholder="npm ci"
            rows={4}
            value={form.commands}
            onChange={(e) => set({ commands: e.target.value })}
          />
        </label>
        <div className="row deploy-presets small">
          <span className="muted">Presets:</span>
          {presets.map(([name, commands]) => (
            <button key={name} className="button small" onClick={() => set({ commands })}>
              {name}
            </button>
          ))}
        </div>
        <label className="row deploy-auto">
          <input type="checkbox" checked={form.autoDeploy} onChange={(e) => set({ autoDeploy: e.target.checked })} /> Auto-deploy: check the branch
          every 5 minutes
        </label>
      </div>
    </Modal>
  );
}

function KeyDialog(props: { app: DeployApp; publicKey: string | undefined; onClose: () => void }) {
  const keysUrl = githubKeysUrl(props.app.repo);
  const key = props.publicKey;
  return (
    <Modal
      title={`Deploy key: ${props.app.name}`}
      width={600}
      onClose={props.onClose}
      footer={
        <button className="button" onClick={props.onClose}>
          Done
        </button>
      }
    >
      <p className="small">Add this public key to the repository as a read-only deploy key. On GitHub: Settings → Deploy keys → Add deploy key.</p>
      <pre className="mono selectable deploy-key">{key ?? "Reading the key…"}</pre>
      <div className="row deploy-key-actions">
        <button
          className="button small"
          disabled={!key}
          onClick={() =>
            key &&
            shellApi.copyText(key).then(
              () => toast("Key copied", "ok"),
              (reason) => toast(errorText(reason), "error"),
            )
          }
        >
          Copy key
        </button>
        {keysUrl && (
          <button className="button small" onClick={() => void shellApi.openUrl(keysUrl).catch(() => {})}>
            Open GitHub deploy keys
          </button>
        )}
      </div>
    </Modal>
  );
}
