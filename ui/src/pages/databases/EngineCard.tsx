// The card of an installed engine (state, facts, service controls, tunnel, update, sign-in,
// uninstall) and the installation panel of a missing one.
import { useState } from "react";
import { databasesApi, type DbEngine, type EngineServiceAction } from "../../api/databases";
import { tunnelsApi } from "../../api/tunnels";
import { copyPlain } from "../../frame/clipboard";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import {
  engineLabel,
  engineNotes,
  installDescription,
  isSafeDataDir,
  leftoverText,
  listeningText,
  recordOf,
  signInKey,
  stateTone,
  tabEngines,
  type EngineTab,
} from "./db_view";
import { usePage } from "./page_context";

export function EngineCard() {
  const page = usePage();
  const { server, record, engine, canSudo, busy, confirm } = page;
  const label = engineLabel(engine);
  const tone = stateTone(record);
  const key = signInKey(engine);
  const admin = key ? page.signedIn[key] : undefined;
  const taskRunning = busy.has("task");
  const serviceBusy = busy.has(engine);
  const serviceAllowed = canSudo && record.unit !== "" && !taskRunning;

  const runService = (action: EngineServiceAction) => {
    page.mark(engine, true);
    databasesApi
      .service(server.id, engine, action)
      .then(
        (text) => toast(text, "ok"),
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => {
        page.mark(engine, false);
        void page.refresh().then(() => engine !== "redis" && page.reload());
      });
  };
  const openTunnel = () =>
    tunnelsApi.openLocal(server.id, label, record.port).then(
      (tunnel) =>
        copyPlain(
          `127.0.0.1:${tunnel.localPort}`,
          `${label} tunnel on localhost:${tunnel.localPort}. Copied: point TablePlus, DBeaver or your app at 127.0.0.1:${tunnel.localPort}.`,
          "ok",
          // The news is the open tunnel, which belongs in the activity log; the copy rides along.
          { record: true },
        ),
      (reason) => toast(`Could not open the tunnel: ${errorText(reason)}`, "error"),
    );
  const update = () =>
    confirm({
      title: `Update ${label} to ${record.updateVersion}?`,
      message: `The package manager will upgrade the installed ${label} packages to ${record.updateVersion} (a bug-fix/security update on the same release line). The service restarts during the update, so connections are dropped briefly.`,
      label: "Update",
      action: () => void page.task(() => databasesApi.packageTask(server.id, engine, "update")),
    });
  const signOut = () =>
    databasesApi
      .signOut(server.id, engine)
      .catch((reason) => toast(errorText(reason), "error"))
      .finally(() => void page.refresh().then(() => page.reload()));

  return (
    <>
      <section className="card db-card">
        <div className="row db-card-top">
          <span className={`dot dot-${tone}`} />
          <h2>{label}</h2>
          {record.version && <span className="muted">v{record.version}</span>}
          <span className={`pill tone-${tone}`}>{record.active || "unknown"}</span>
          {record.unit && (
            <span className={`pill ${record.isEnabled ? "tone-ok" : ""}`}>boot: {record.isEnabled ? "enabled" : record.enabled || "unknown"}</span>
          )}
          {admin && (
            <span className="pill" title="Database administrator signed in for this session">
              <Icon name="key" size={11} /> {admin}
            </span>
          )}
          <span className="spacer" />
          {record.updateVersion && (
            <button className="button" disabled={taskRunning || !canSudo} onClick={update}>
              <Icon name="update" /> Update to {record.updateVersion}
            </button>
          )}
        </div>
        <dl className="facts db-facts">
          <div>
            <dt>Service</dt>
            <dd className="mono">{record.unit || "no service unit found"}</dd>
          </div>
          <div>
            <dt>Listening</dt>
            <dd className="mono">{listeningText(record)}</dd>
          </div>
          {record.dataDir && (
            <div>
              <dt>Data</dt>
              <dd className="mono">{record.dataDir}</dd>
            </div>
          )}
          {record.configFiles.length > 0 && (
            <div>
              <dt>Config</dt>
              <dd className="mono">{record.configFiles[0]}</dd>
            </div>
          )}
          {record.pkg && (
            <div>
              <dt>Package</dt>
              <dd className="mono">
                {record.pkg} {record.pkgVersion}
              </dd>
            </div>
          )}
        </dl>
        <div className="row db-actions">
          {serviceBusy ? (
            <Spinner />
          ) : record.isActive ? (
            <>
              {record.listen.length > 0 && record.port > 0 && (
                <button className="button" title={`Reach ${label} from this computer through SSH, without opening a firewall port`} onClick={openTunnel}>
                  <Icon name="link" /> Open tunnel
                </button>
              )}
              <button
                className="button"
                disabled={!serviceAllowed}
                onClick={() =>
                  confirm({ title: `Restart ${label}?`, message: `All client connections to ${label} are dropped while it restarts.`, label: "Restart", action: () => runService("restart") })
                }
              >
                Restart
              </button>
              <button
                className="button"
                disabled={!serviceAllowed}
                onClick={() =>
                  confirm({
                    title: `Stop ${label}?`,
                    message: `Applications that use ${label} on this server will fail until it is started again.`,
                    label: "Stop",
                    danger: true,
                    action: () => runService("stop"),
                  })
                }
              >
                Stop
              </button>
            </>
          ) : (
            <button className="button primary" disabled={!serviceAllowed} onClick={() => runService("start")}>
              Start
            </button>
          )}
          {record.isEnabled ? (
            <button
              className="button"
              disabled={!serviceAllowed || serviceBusy}
              onClick={() =>
                confirm({
                  title: `Disable ${label} on boot?`,
                  message: `${label} will no longer start automatically when the server boots. It keeps running until stopped or rebooted.`,
                  label: "Disable",
                  danger: true,
                  action: () => runService("disable"),
                })
              }
            >
              Disable on boot
            </button>
          ) : (
            <button className="button" disabled={!serviceAllowed || serviceBusy} onClick={() => runService("enable")}>
              Enable on boot
            </button>
          )}
          {engine !== "redis" &&
            (admin ? (
              <button className="button" title="Forget the administrator login and use the server's local superuser login again" onClick={signOut}>
                Sign out
              </button>
            ) : (
              <button className="button" title="Use a database administrator account instead of the local superuser login" onClick={() => page.openSignIn(engine)}>
                <Icon name="key" /> Sign in as…
              </button>
            ))}
          <span className="spacer" />
          <button className="button danger" disabled={taskRunning || !canSudo} onClick={() => page.openUninstall(engine)}>
            Uninstall
          </button>
        </div>
      </section>
      {engineNotes(record).map((note) =>
        note.tone === "info" ? (
          <InfoBox key={note.text}>{note.text}</InfoBox>
        ) : (
          <div key={note.text} className={note.tone === "alarm" ? "error-box" : "info-box warn-text"}>
            {note.text}
          </div>
        ),
      )}
    </>
  );
}

export function InstallPanel({ tab }: { tab: EngineTab }) {
  const page = usePage();
  const { server, detection, canSudo, busy } = page;
  const os = detection.host.osName || "this system";
  const engines = tabEngines(tab);
  const taskRunning = busy.has("task");
  const leftover = detection.mysqlLeftover;
  const moveAside = () =>
    page.confirm({
      title: "Move the old data directory aside?",
      message: `${leftover} is renamed to ${leftover}.quarn-old-<timestamp>. Nothing is deleted, but a newly installed server will start empty. You can delete the renamed directory yourself once you are sure you no longer need it.`,
      label: "Move aside",
      action: () =>
        databasesApi
          .setAside(server.id)
          .then(
            (path) => toast(`Old data directory moved to ${path}.`, "ok"),
            (reason) => toast(errorText(reason), "error"),
          )
          .finally(() => void page.refresh()),
    });
  let first = true;
  return (
    <section className="card db-install">
      <h2>{tab === "mysql" ? "MySQL / MariaDB is not installed" : `${engineLabel(tab)} is not installed`}</h2>
      <p className="muted">{installDescription(tab, os)}</p>
      <div className="row db-actions">
        {engines.map((e) => {
          const blocker = page.installBlockers[e] ?? recordOf(detection, e).installBlocker;
          if (blocker)
            return (
              <div key={e} className="info-box warn-text">
                {blocker}
              </div>
            );
          const primary = first;
          first = false;
          return (
            <button
              key={e}
              className={primary ? "button primary" : "button"}
              disabled={taskRunning || !canSudo}
              onClick={() => void page.task(() => databasesApi.packageTask(server.id, e, "install"))}
            >
              Install {engineLabel(e)}
            </button>
          );
        })}
      </div>
      {taskRunning && <p className="muted">A database task is running. Follow it in the task drawer.</p>}
      {tab === "mysql" && leftover && (
        <InfoBox>
          {leftoverText(leftover, detection.mysqlLeftoverKind)}
          {canSudo && (
            <div>
              <button className="button" onClick={moveAside}>
                Move it aside
              </button>
            </div>
          )}
        </InfoBox>
      )}
    </section>
  );
}

export function UninstallDialog({ engine, onClose }: { engine: DbEngine; onClose: () => void }) {
  const page = usePage();
  const label = engineLabel(engine);
  const dataDir = recordOf(page.detection, engine).dataDir;
  const safe = isSafeDataDir(dataDir);
  const [deleteData, setDeleteData] = useState(false);
  const start = (withData: boolean) =>
    void page.task(() => databasesApi.packageTask(page.server.id, engine, "uninstall", withData)).then(() => page.dropListing(engine));
  const uninstall = () => {
    onClose();
    if (!deleteData) return start(false);
    page.confirm({
      title: `Permanently delete all ${label} data?`,
      message: `This removes ${label} AND deletes ${dataDir} with every database in it. This cannot be undone and there is no recycle bin. Make sure you have a backup you have tested.`,
      label: "Delete data and uninstall",
      danger: true,
      action: () => start(true),
    });
  };
  return (
    <Modal
      title={`Uninstall ${label}`}
      width={500}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button danger" onClick={uninstall}>
            {deleteData ? "Uninstall and delete data…" : "Uninstall"}
          </button>
        </>
      }
    >
      <div className="form">
        <p>This stops {label} and removes its packages. Applications that use it will stop working.</p>
        <p className="muted">
          Your data is kept: the data directory {dataDir ? `(${dataDir}) ` : ""}and configuration files stay on the server, so reinstalling {label} later brings the
          databases back.
        </p>
        <label className={`check ${deleteData ? "danger-text" : ""}`}>
          <input type="checkbox" disabled={!safe} checked={deleteData} onChange={(e) => setDeleteData(e.target.checked)} /> Also delete data
          {dataDir ? ` (${dataDir})` : ""} and configuration
        </label>
        {deleteData && (
          <ErrorBox>
            Every database stored by {label} on this server will be permanently deleted. Backups in /var/backups/quarn/{engine} are not touched. You will be asked
            once more.
          </ErrorBox>
        )}
        {!safe && <p className="muted small">The data directory could not be determined safely, so Quarn will not delete it.</p>}
      </div>
    </Modal>
  );
}
