// The references dialog: units and crontabs that name an install folder, rewritten to another
// folder on request, and the restart of the services that still run with the old path.
import { useEffect, useState } from "react";
import { runtimesApi, type RefsRewriteResult, type RuntimeRef } from "../../api/runtimes";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import type { RefsRequest } from "./runtimes_view";

const RUNNING = ["active", "activating", "reloading"];

export function RefsDialog(props: { serverId: string; request: RefsRequest; onClose: () => void }) {
  const { serverId, request } = props;
  const [refs, setRefs] = useState<RuntimeRef[] | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [newPath, setNewPath] = useState(request.newPath);
  const [rewriting, setRewriting] = useState(false);
  const [result, setResult] = useState<RefsRewriteResult | null>(null);
  const [ask, setAsk] = useState<{ title: string; message: string; label: string; run: () => void } | null>(null);
  const [restarting, setRestarting] = useState<Set<string>>(new Set());
  const [restarted, setRestarted] = useState<Set<string>>(new Set());
  const key = (r: RuntimeRef) => `${r.isCron}:${r.target}`;

  useEffect(() => {
    let live = true;
    runtimesApi.refsFind(serverId, request.oldPath).then(
      (answer) => {
        if (!live) return;
        setRefs(answer);
        setChosen(new Set(answer.map(key)));
      },
      (reason) => live && setError(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [serverId, request.oldPath]);

  const picked = (refs ?? []).filter((r) => chosen.has(key(r)));
  const rewrite = () => {
    setAsk(null);
    setRewriting(true);
    runtimesApi
      .refsRewrite(
        serverId,
        request.oldPath,
        newPath,
        picked.filter((r) => !r.isCron).map((r) => r.target),
        picked.filter((r) => r.isCron).map((r) => r.target),
      )
      .then(
        (answer) => {
          setResult(answer);
          const done = new Set(answer.changed.map(([what]) => what));
          setRefs((list) => (list ?? []).filter((r) => !done.has(r.title)));
          if (answer.failed.length > 0) toast(`Rewrote ${answer.changed.length}, failed ${answer.failed.length}`, "error");
          else toast(`Rewrote ${answer.changed.length} file(s) to ${newPath}`, "ok");
        },
        (reason) => setError(errorText(reason)),
      )
      .finally(() => setRewriting(false));
  };
  const restart = (unit: string) => {
    setAsk(null);
    setRestarting((s) => new Set(s).add(unit));
    runtimesApi
      .restartUnit(serverId, unit)
      .then(
        (answer) => {
          setRestarted((s) => new Set(s).add(unit));
          toast(`${unit}: restarted, now ${answer}`, "ok");
        },
        (reason) => toast(`Could not restart ${unit}: ${errorText(reason)}`, "error"),
      )
      .finally(() =>
        setRestarting((s) => {
          const next = new Set(s);
          next.delete(unit);
          return next;
        }),
      );
  };
  const n = picked.length;
  const running = result?.units.filter(([, state]) => RUNNING.includes(state)) ?? [];
  const idle = result?.units.filter(([, state]) => !RUNNING.includes(state)) ?? [];
  return (
    <Modal
      title={`References to ${request.title}`}
      width={680}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Close
          </button>
          {refs && refs.length > 0 && (
            <button
              className="button primary"
              disabled={!newPath || n === 0 || rewriting}
              onClick={() =>
                setAsk({
                  title: `Rewrite ${n} ${n === 1 ? "file" : "files"}?`,
                  message: `Replaces ${request.oldPath} with ${newPath} in: ${picked.map((r) => r.title).join(", ")}. Each file is copied to /var/backups/quarn/runtimes first. systemd is reloaded; no service is restarted.`,
                  label: "Rewrite",
                  run: rewrite,
                })
              }
            >
              {rewriting ? <Spinner /> : "Rewrite selected"}
            </button>
          )}
        </>
      }
    >
      {request.note && <div className="info-box">{request.note}</div>}
      <p className="muted small">
        {"systemd units in /etc/systemd/system (with drop-ins), /etc/crontab, /etc/cron.d and user crontabs that contain "}
        <code>{request.oldPath}</code>
      </p>
      {error && <ErrorBox>{<span className="pre-line">{error}</span>}</ErrorBox>}
      {refs === null ? (
        !error && <Spinner />
      ) : refs.length === 0 && !result ? (
        <p>Nothing references this path.</p>
      ) : (
        <>
          {refs.map((r) => (
            <label key={key(r)} className="runtimes-ref">
              <input
                type="checkbox"
                checked={chosen.has(key(r))}
                onChange={(e) =>
                  setChosen((s) => {
                    const next = new Set(s);
                    if (e.target.checked) next.add(key(r));
                    else next.delete(key(r));
                    return next;
                  })
                }
              />
              <strong>{r.title}</strong>
              {r.lines.map((l, i) => (
                <div key={i} className="mono small">
                  {l}
                </div>
              ))}
            </label>
          ))}
          {request.choices.length === 0 ? (
            <p className="warn-text">No other version is installed to point these at. Install the replacement first.</p>
          ) : (
            <div className="row">
              <span>Point them at</span>
              <select aria-label="Point them at" value={request.choices.some(([, p]) => p === newPath) ? newPath : ""} onChange={(e) => setNewPath(e.target.value)}>
                {!request.choices.some(([, p]) => p === newPath) && <option value="">Choose…</option>}
                {request.choices.map(([label, path]) => (
                  <option key={path} value={path}>
                    {label}
                  </option>
                ))}
              </select>
              <span className="mono small">{newPath}</span>
            </div>
          )}
          <p className="muted small">Each changed file is backed up under /var/backups/quarn/runtimes. systemd is reloaded; services are only restarted when you ask.</p>
        </>
      )}
      {result && (
        <div className="card runtimes-pm2">
          {result.changed.map(([what, backup]) => (
            <div key={what}>{`✓ ${what} (backup ${backup})`}</div>
          ))}
          {result.failed.map(([what, reason]) => (
            <div key={what} className="error-text">{`${what}: ${reason}`}</div>
          ))}
          {result.reloaded && <div>systemd reloaded.</div>}
          {running.length > 0 && (
            <>
              <p>These services are running with the old path until they are restarted:</p>
              {running.map(([unit]) => (
                <div key={unit} className="row">
                  <span className="mono">{unit}</span>
                  {restarted.has(unit) && <span className="pill good">restarted</span>}
                  <span className="grow" />
                  <button
                    className="button small"
                    disabled={restarting.has(unit)}
                    onClick={() =>
                      setAsk({ title: `Restart ${unit}?`, message: "The service is stopped and started again so it picks up the new path.", label: "Restart", run: () => restart(unit) })
                    }
                  >
                    {restarting.has(unit) ? <Spinner /> : "Restart"}
                  </button>
                </div>
              ))}
            </>
          )}
          {idle.length > 0 && <p className="muted small">{`Not running, no restart needed: ${idle.map(([u, s]) => `${u} (${s})`).join(", ")}`}</p>}
        </div>
      )}
      {ask && <ConfirmModal title={ask.title} message={ask.message} confirmLabel={ask.label} onConfirm={ask.run} onClose={() => setAsk(null)} />}
    </Modal>
  );
}
