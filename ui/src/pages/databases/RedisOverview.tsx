// Redis's "Overview": live figures, keys per database with flushing, the RDB snapshot, and the
// "Security & memory" card with its settings dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import { databasesApi, type RedisInfo, type RedisPasswordChange } from "../../api/databases";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { downloadRemote } from "./BackupsSection";
import { formatSize } from "./db_view";
import { PasswordField } from "./fields";
import { usePage } from "./page_context";
import { evictionPolicies, maxMemoryToSend, redisPasswordProblem, uptimeText } from "./redis_view";

export const REDIS_POLL_MS = 5_000;

export function RedisOverview() {
  const page = usePage();
  const { server, record, canSudo } = page;
  const [status, setStatus] = useState<RedisInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [action, setAction] = useState<string | null>(null);
  const [settings, setSettings] = useState(false);
  const actionRef = useRef<string | null>(null);
  actionRef.current = action;
  const newest = useNewestOnly();
  const active = record.isActive;

  const read = useCallback(
    (quiet: boolean) => {
      if (!active) return;
      const current = newest();
      databasesApi.redis(server.id).then(
        (info) => {
          if (!current()) return;
          setStatus(info);
          setError(null);
        },
        (reason) => current() && !quiet && setError(errorText(reason)),
      );
    },
    [active, server.id, newest],
  );
  useEffect(() => {
    read(false);
    const timer = setInterval(() => {
      if (actionRef.current === null && document.visibilityState === "visible") read(true);
    }, REDIS_POLL_MS);
    return () => clearInterval(timer);
  }, [read]);

  const flush = (db: number | null, name: string, done: string) => {
    setAction(name);
    databasesApi
      .redisFlush(server.id, db)
      .then(
        () => toast(done, "ok"),
        (reason) => toast(`Failed: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        setAction(null);
        read(false);
      });
  };
  const save = (download: boolean) => {
    setAction(download ? "download" : "save");
    databasesApi
      .redisSave(server.id)
      .then(
        (info) => {
          setStatus(info);
          if (download && info.dir && info.dbFilename) downloadRemote(server.id, `${info.dir}/${info.dbFilename}`);
          else toast("Snapshot saved.", "ok");
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => setAction(null));
  };

  const haspass = record.extras.haspass;
  const maxmemory = record.extras.maxmemory ?? "";
  const busy = action !== null;
  return (
    <>
      {!active ? (
        <section className="card db-empty">
          <h3>Redis is not running</h3>
          <p className="muted">Start the service to see statistics and manage data.</p>
        </section>
      ) : error !== null ? (
        <ErrorBox>
          {error}{" "}
          <button className="button" onClick={() => read(false)}>
            Retry
          </button>
        </ErrorBox>
      ) : status === null ? (
        <section className="card db-empty">
          <p className="muted">
            <Spinner /> Reading Redis statistics…
          </p>
        </section>
      ) : (
        <>
          <div className="db-tiles">
            <Tile title="Memory used" value={formatSize(status.usedMemory)} below={status.maxMemory > 0 ? `of ${formatSize(status.maxMemory)} limit` : `peak ${formatSize(status.peakMemory)}`} />
            <Tile title="Clients" value={String(status.connectedClients)} below="connected" />
            <Tile title="Keys" value={String(status.totalKeys)} below={`${status.keyspace.length} ${status.keyspace.length === 1 ? "database" : "databases"} in use`} />
            <Tile title="Uptime" value={uptimeText(status.uptimeSeconds)} below={`${status.role} · v${status.version}`} />
            <Tile title="Throughput" value={`${status.opsPerSec}/s`} below={`${status.totalCommands} commands total`} />
          </div>
          <section className="card db-list">
            <div className="card-head">
              <h3>Keys per database</h3>
              <span className="spacer" />
              <button
                className="button danger"
                disabled={status.totalKeys === 0 || busy}
                onClick={() =>
                  page.confirm({
                    title: "Delete every key in Redis?",
                    message: `FLUSHALL permanently removes all ${status.totalKeys} keys from every Redis database on this server: caches, sessions and queues are emptied at once. This cannot be undone.`,
                    label: "Flush all",
                    danger: true,
                    action: () => flush(null, "flushall", "All Redis databases were flushed."),
                  })
                }
              >
                {action === "flushall" && <Spinner />} Flush all…
              </button>
            </div>
            {status.keyspace.length === 0 ? (
              <p className="muted">Redis holds no keys.</p>
            ) : (
              <table className="grid db-table">
                <tbody>
                  {status.keyspace.map((k) => (
                    <tr key={k.db}>
                      <td className="mono">db{k.db}</td>
                      <td>
                        {k.keys} {k.keys === 1 ? "key" : "keys"} · {k.expires} with expiry
                      </td>
                      <td className="db-row-actions">
                        <button
                          className="button"
                          disabled={busy}
                          onClick={() =>
                            page.confirm({
                              title: `Delete every key in db${k.db}?`,
                              message: `FLUSHDB permanently removes all ${k.keys} keys in database ${k.db}. This cannot be undone.`,
                              label: `Flush db${k.db}`,
                              danger: true,
                              action: () => flush(k.db, `flush${k.db}`, `db${k.db} was flushed.`),
                            })
                          }
                        >
                          {action === `flush${k.db}` && <Spinner />} Flush…
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </section>
          <section className="card db-list">
            <div className="card-head">
              <h3>Snapshot (RDB)</h3>
              <span className="spacer" />
              <button className="button" disabled={busy} onClick={() => save(false)}>
                {action === "save" && <Spinner />} Save now (BGSAVE)
              </button>
              <button className="button" disabled={busy || !status.dir || !status.dbFilename} onClick={() => save(true)}>
                {action === "download" && <Spinner />} Save &amp; download
              </button>
            </div>
            <dl className="facts">
              <div>
                <dt>File</dt>
                <dd className="mono">{status.dir && status.dbFilename ? `${status.dir}/${status.dbFilename}` : "—"}</dd>
              </div>
              <div>
                <dt>Last save</dt>
                <dd>{status.lastSave ? `${new Date(status.lastSave * 1000).toLocaleString()}${status.lastSaveOk ? "" : " (failed)"}` : "never"}</dd>
              </div>
              <div>
                <dt>AOF</dt>
                <dd>{status.aofEnabled ? "enabled" : "disabled"}</dd>
              </div>
            </dl>
          </section>
        </>
      )}
      <section className="card db-list">
        <div className="card-head">
          <h3>Security &amp; memory</h3>
          <span className="spacer" />
          <button className="button" disabled={!canSudo || record.configFiles.length === 0} onClick={() => setSettings(true)}>
            Change…
          </button>
        </div>
        <dl className="facts">
          <div>
            <dt>Bind</dt>
            <dd className="mono">{record.extras.bind || "all interfaces (no bind directive)"}</dd>
          </div>
          <div>
            <dt>Password</dt>
            <dd>
              {haspass === undefined ? (
                "unknown (config not readable)"
              ) : haspass === "1" ? (
                <span className="pill tone-ok">requirepass is set</span>
              ) : (
                <span className="warn-text">no password</span>
              )}
            </dd>
          </div>
          <div>
            <dt>Max memory</dt>
            <dd>{maxmemory === "" || maxmemory === "0" ? "no limit" : maxmemory}</dd>
          </div>
          <div>
            <dt>Eviction</dt>
            <dd>{record.extras.policy || "noeviction (default)"}</dd>
          </div>
        </dl>
      </section>
      {settings && (
        <SettingsDialog
          onClose={() => setSettings(false)}
          onSaved={() => {
            void page.refresh();
            read(false);
          }}
        />
      )}
    </>
  );
}

function Tile({ title, value, below }: { title: string; value: string; below: string }) {
  return (
    <div className="card db-tile">
      <div className="muted small">{title}</div>
      <div className="db-tile-value">{value}</div>
      <div className="muted small">{below}</div>
    </div>
  );
}

function SettingsDialog({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const page = usePage();
  const { record, server } = page;
  const hasPassword = record.extras.haspass === "1";
  const currentMemory = record.extras.maxmemory ?? "";
  const currentPolicy = evictionPolicies.includes(record.extras.policy ?? "") ? (record.extras.policy ?? "") : "";
  const [mode, setMode] = useState<"keep" | "set" | "clear">("keep");
  const [password, setPassword] = useState("");
  const [memory, setMemory] = useState(currentMemory);
  const [policy, setPolicy] = useState(currentPolicy);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const file = record.configFiles[0] ?? "the config file";
  const unchanged = mode === "keep" && memory.trim() === currentMemory && policy === currentPolicy;

  useEffect(() => {
    if (mode === "set" && password === "") void databasesApi.generatePassword().then(setPassword, () => {});
    // Only when "set" is chosen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode]);

  const save = () => {
    if (mode === "set") {
      const problem = redisPasswordProblem(password);
      if (problem) return setError(problem);
    }
    const change: RedisPasswordChange = mode === "set" ? { kind: "set", value: password } : { kind: mode };
    const sentPolicy = policy !== "" && policy !== currentPolicy ? policy : null;
    setSaving(true);
    setError(null);
    databasesApi.redisApply(server.id, change, maxMemoryToSend(memory, currentMemory), sentPolicy).then(
      () => {
        toast("Settings saved and Redis restarted.", "ok");
        onSaved();
        onClose();
      },
      (reason) => {
        setSaving(false);
        setError(errorText(reason));
        onSaved();
      },
    );
  };

  return (
    <Modal
      title="Redis security & memory"
      width={560}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={saving || unchanged} onClick={save}>
            {saving && <Spinner />} Save and restart
          </button>
        </>
      }
    >
      <div className="form">
        <label className="field">
          <span className="field-label">Password (requirepass)</span>
          <select className="select" value={mode} onChange={(e) => setMode(e.target.value as "keep" | "set" | "clear")}>
            <option value="keep">{hasPassword ? "Keep the current password" : "Keep: no password"}</option>
            <option value="set">{hasPassword ? "Change the password" : "Set a password"}</option>
            {hasPassword && <option value="clear">Remove the password</option>}
          </select>
        </label>
        {mode === "set" && <PasswordField label="New password" value={password} onChange={setPassword} />}
        <label className="field">
          <span className="field-label">Max memory</span>
          <input className="input" placeholder="e.g. 256mb, 1gb, or 0 for no limit" value={memory} onChange={(e) => setMemory(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">When the limit is reached</span>
          <select className="select" value={policy} onChange={(e) => setPolicy(e.target.value)}>
            <option value="">Leave unchanged</option>
            {evictionPolicies.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </label>
        {mode === "set" && <p className="muted small">Clients must send this password (AUTH) to connect. Update your applications before saving.</p>}
        {mode === "clear" && <p className="danger-text small">Anyone who can reach the Redis port will be able to read and write without a password.</p>}
        <p className="muted small">
          Saving backs up {file}, rewrites these directives, restarts Redis and checks that it answers. If it does not come back, the backup is restored and Redis is
          restarted again.
        </p>
        {error && (
          <ErrorBox>
            <span className="pre-line">{error}</span>
          </ErrorBox>
        )}
      </div>
    </Modal>
  );
}
