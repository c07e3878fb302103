// Rotation and space: what the logs take, the logrotate rules, and the log tasks.
import { useCallback, useEffect, useState } from "react";
import { logsApi, type LogTaskAction, type RotationOverview } from "../../api/logs";
import type { Server } from "../../api/servers";
import { CodeEditor } from "../../frame/code_editor";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { lastPart, newRuleNameError, splitPaths } from "./log_rules";

export function RotationPanel({ server }: { server: Server }) {
  const [overview, setOverview] = useState<RotationOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    logsApi.rotation(server.id).then(
      (answer) => {
        if (!newest()) return;
        setOverview(answer);
        setError(null);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [server.id, begin]);
  useEffect(load, [load]);

  const task = (action: LogTaskAction, size: string | null = null) =>
    logsApi
      .task(server.id, action, size)
      .then((id) => {
        showTask(id);
        return waitForTask(id);
      })
      .catch((reason) => toast(errorText(reason), "error"))
      .finally(load);

  if (error) return <ErrorBox>{error}</ErrorBox>;
  if (!overview) return <Spinner />;
  return (
    <div className="rotation-panel">
      {!overview.hasLogrotate && (
        <ErrorBox>
          <div className="row">
            <span className="grow">logrotate isn't installed, so these rules never run and logs grow until the disk fills.</span>
            <button className="button" onClick={() => void task("install")}>
              Install logrotate
            </button>
          </div>
        </ErrorBox>
      )}
      <section className="card rotation-card">
        <div className="row rotation-head">
          <h3 className="grow">Space used</h3>
          {overview.journalUsage !== "" && (
            <Menu
              items={["100M", "250M", "500M", "1G"].map((size) => ({ label: `Keep ${size}`, onSelect: () => void task("vacuum", size) }))}
              button={(toggle) => (
                <button className="button" onClick={toggle}>
                  Shrink journal…
                </button>
              )}
            />
          )}
          <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={load}>
            <Icon name="refresh" />
          </button>
        </div>
        <p>
          /var/log {formatSize(overview.varLogBytes)}
          {overview.journalUsage !== "" && ` · journal ${overview.journalUsage}`}
        </p>
        {overview.bigFiles.length > 0 && (
          <table className="grid big-files" data-cols="log-big-files">
            <tbody>
              {overview.bigFiles.map((f) => (
                <tr key={f.path}>
                  <td className="mono">{f.path}</td>
                  <td className="nowrap">{formatSize(f.bytes)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <section className="card rotation-card">
        <div className="row rotation-head">
          <h3>Rotation rules</h3>
          <span className="muted small grow">{overview.lastRun ? `Last run ${overview.lastRun}` : "No record of a run yet"}</span>
          <button className="button" disabled={!overview.hasLogrotate} onClick={() => void task("rotate")}>
            <Icon name="refresh" size={14} /> Rotate now
          </button>
          <button className="button" onClick={() => setCreating(true)}>
            <Icon name="add" size={14} /> New rule
          </button>
        </div>
        <table className="grid rules-table" data-cols="log-rules">
          <thead>
            <tr>
              <th>Logs</th>
              <th className="rules-col-rotate">Rotate</th>
              <th className="rules-col-keep">Keep</th>
              <th className="rules-col-compress">Compress</th>
              <th className="rules-col-size">Max size</th>
              <th className="rules-col-file">File</th>
            </tr>
          </thead>
          <tbody>
            {overview.rules.map((r, i) => {
              const paths = r.paths.join(" ");
              return (
                <tr key={`${r.file}:${i}`} onDoubleClick={() => setEditing(r.file)}>
                  <td className="mono rule-paths" title={paths}>
                    {paths}
                  </td>
                  <td>{r.frequency || <span className="muted">default</span>}</td>
                  <td>{r.rotate || "–"}</td>
                  <td>{r.compress ? "yes" : <span className="muted">no</span>}</td>
                  <td>{r.maxsize || <span className="muted">–</span>}</td>
                  <td>
                    <button className="button small rule-file" title={r.file} onClick={() => setEditing(r.file)}>
                      <span>{lastPart(r.file)}</span>
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <p className="muted small">Double-click a rule to edit its file. Changes are checked with logrotate -d and the old file is kept in /var/backups/quarn/logrotate.</p>
      </section>
      {editing && <RuleEditorDialog serverId={server.id} path={editing} hasLogrotate={overview.hasLogrotate} onSaved={load} onClose={() => setEditing(null)} />}
      {creating && <NewRuleDialog serverId={server.id} hasLogrotate={overview.hasLogrotate} onSaved={load} onClose={() => setCreating(false)} />}
    </div>
  );
}

function RuleEditorDialog(props: { serverId: string; path: string; hasLogrotate: boolean; onSaved: () => void; onClose: () => void }) {
  const { serverId, path, onClose } = props;
  const dark = useStore(viewStore).theme === "dark";
  const [original, setOriginal] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const begin = useNewestOnly();

  useEffect(() => {
    const newest = begin();
    logsApi.ruleRead(serverId, path).then(
      (answer) => {
        if (!newest()) return;
        setOriginal(answer);
        setText(answer);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [serverId, path, begin]);

  const save = () => {
    if (original === null || saving) return;
    setSaving(true);
    setError(null);
    logsApi
      .ruleSave(serverId, path, text, props.hasLogrotate)
      .then(
        () => {
          toast("Log rotation updated", "ok");
          props.onSaved();
          onClose();
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setSaving(false));
  };

  return (
    <Modal
      title={`Edit ${path}`}
      width={Math.min(820, window.innerWidth - 48)}
      className="rule-editor"
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={saving || original === null} onClick={save}>
            {saving && <Spinner />} Check and save
          </button>
        </>
      }
    >
      {error && (
        <ErrorBox>
          <span className="pre-line">{error}</span>
        </ErrorBox>
      )}
      <div className="rule-editor-body">
        {original === null ? (
          !error && (
            <div className="editor-note">
              <Spinner size={20} />
            </div>
          )
        ) : (
          <CodeEditor text={original} fileName="rules.conf" dark={dark} onChange={setText} onSave={save} />
        )}
      </div>
    </Modal>
  );
}

function NewRuleDialog(props: { serverId: string; hasLogrotate: boolean; onSaved: () => void; onClose: () => void }) {
  const { serverId, onClose } = props;
  const [name, setName] = useState("");
  const [paths, setPaths] = useState("");
  const [frequency, setFrequency] = useState("daily");
  const [keep, setKeep] = useState("14");
  const [compress, setCompress] = useState(true);
  const [size, setSize] = useState("");
  const [copytruncate, setCopytruncate] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const create = async () => {
    setError(null);
    const nameError = newRuleNameError(name);
    if (nameError) {
      setError(nameError);
      return;
    }
    setBusy(true);
    try {
      const text = await logsApi.ruleText({ paths: splitPaths(paths), frequency, keep: Number(keep) || 0, compress, maxsize: size, copytruncate });
      await logsApi.ruleSave(serverId, `/etc/logrotate.d/${name}`, text, props.hasLogrotate);
      toast("Rotation rule created", "ok");
      props.onSaved();
      onClose();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const field = (label: string, control: React.ReactNode) => (
    <label className="field">
      <span className="field-label">{label}</span>
      {control}
    </label>
  );
  return (
    <Modal
      title="New rotation rule"
      width={520}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={busy || name === "" || paths.trim() === ""} onClick={() => void create()}>
            {busy && <Spinner />} Create
          </button>
        </>
      }
    >
      <div className="form">
        {field("Name", <input className="input" autoFocus value={name} placeholder="my-app" onChange={(e) => setName(e.target.value)} />)}
        {field("Log files", <input className="input mono" value={paths} placeholder="/srv/app/logs/*.log" onChange={(e) => setPaths(e.target.value)} />)}
        {field(
          "Rotate",
          <select className="input select" value={frequency} onChange={(e) => setFrequency(e.target.value)}>
            <option value="daily">daily</option>
            <option value="weekly">weekly</option>
            <option value="monthly">monthly</option>
          </select>,
        )}
        {field("Keep", <input className="input" type="number" min={1} max={365} value={keep} onChange={(e) => setKeep(e.target.value)} />)}
        {field("Also when larger than", <input className="input" value={size} placeholder="e.g. 100M (optional)" onChange={(e) => setSize(e.target.value)} />)}
        <label className="row">
          <input type="checkbox" checked={compress} onChange={(e) => setCompress(e.target.checked)} /> Compress old files
        </label>
        <label className="row" title="For programs that keep the file open and can't be told to reopen it">
          <input type="checkbox" checked={copytruncate} onChange={(e) => setCopytruncate(e.target.checked)} /> Copy and truncate (for apps that keep the file open)
        </label>
        {error && (
          <ErrorBox>
            <span className="pre-line">{error}</span>
          </ErrorBox>
        )}
      </div>
    </Modal>
  );
}
