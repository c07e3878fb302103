// The PM2 tab of the Processes & Services page: the owner's apps with their actions, starting an
// app, the boot start, the list's save and the app logs.
import { useCallback, useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { pm2Api, type Pm2Process, type Pm2Verb, type StartRequest } from "../../api/pm2";
import type { LinesEvent } from "../../api/processes";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { Channel, errorText, toast } from "../../ipc";
import { openServer } from "../../state/navigation";
import { useBusyKeys } from "../../state/busy_keys";
import { useNewestOnly } from "../../state/newest_only";
import { discover, usePm2Discovery } from "../../state/pm2_discovery";
import { usePollWhileShown } from "../../state/poll_while_shown";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { showTask, waitForTask } from "../../state/tasks";
import {
  chooseOwner,
  cpuText,
  isEcosystemFile,
  logEndText,
  memoryText,
  modeText,
  ownerOptions,
  programFor,
  scaleLabel,
  statusLine,
  statusTone,
  uptimeText,
} from "./pm2_view";
import "./pm2.css";

interface Confirm {
  title: string;
  message: string;
  label: string;
  danger?: boolean;
  run: () => void;
}

// Awaits a task command's id, shows the task, waits for its end; then discovers and reloads.
export async function runPm2Task(serverId: string, start: () => Promise<string>, after: () => void): Promise<void> {
  try {
    const id = await start();
    showTask(id);
    await waitForTask(id);
  } catch (reason) {
    toast(errorText(reason), "error");
  }
  await discover(serverId).catch(() => {});
  after();
}

export function Pm2Tab({ server }: { server: Server }) {
  const { discovery, error: discoverError } = usePm2Discovery(server.id);
  const [owner, setOwner] = useState("");
  const [rows, setRows] = useState<Pm2Process[] | null>(null);
  const [bootEnabled, setBootEnabled] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const { busy, mark } = useBusyKeys();
  const [logsOf, setLogsOf] = useState<Pm2Process | null>(null);
  const [starting, setStarting] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [now, setNow] = useState(Date.now());
  const begin = useNewestOnly();

  useEffect(() => {
    if (discovery && chooseOwner(discovery, owner) !== owner) setOwner(chooseOwner(discovery, owner));
  }, [discovery, owner]);
  const program = discovery && owner ? programFor(discovery, owner) : null;
  const programPath = program?.path ?? null;

  const listing = useRef(0);
  const load = useCallback(() => {
    if (!owner || !programPath) return;
    const newest = begin();
    listing.current++;
    pm2Api
      .list(server.id, owner)
      .then(
        (reply) => {
          if (!newest()) return;
          setRows(reply.grouped);
          setBootEnabled(reply.bootEnabled);
          setListError(null);
          setNow(Date.now());
        },
        (reason) => newest() && setListError(errorText(reason)),
      )
      .finally(() => listing.current--);
  }, [server.id, owner, programPath, begin]);

  // The 5 s list runs only while the tab is on screen and the last list has answered.
  const shown = useStore(viewStore).active === server.id;
  useEffect(() => {
    setRows(null);
    setListError(null);
    if (!programPath) return;
    load();
  }, [load, programPath]);
  usePollWhileShown(
    () => {
      if (listing.current === 0) load();
    },
    5000,
    !!programPath && shown,
  );

  const refresh = () => {
    discover(server.id).then(load, (reason) => toast(errorText(reason), "error"));
  };
  const task = (start: () => Promise<string>) => void runPm2Task(server.id, start, load);
  const act = (verb: Pm2Verb, name: string) => {
    mark(name, true);
    pm2Api
      .action(server.id, owner, verb, name)
      .then(
        () => toast(`pm2 ${verb}: ${name}`, "ok"),
        (reason) => toast(`pm2 ${verb} failed: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        mark(name, false);
        load();
      });
  };
  const scale = (name: string, n: number) => {
    mark(name, true);
    pm2Api
      .scale(server.id, owner, name, n)
      .then(
        () => toast(`${name} scaled to ${n}`, "ok"),
        (reason) => toast(`Scaling failed: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        mark(name, false);
        load();
      });
  };

  if (!discovery)
    return discoverError ? (
      <ErrorBox>{discoverError}</ErrorBox>
    ) : (
      <div className="row muted">
        <Spinner /> Looking for PM2…
      </div>
    );

  const options = ownerOptions(discovery, server.username);
  const startApp = (
    <button className="button primary" onClick={() => setStarting(true)}>
      Start app
    </button>
  );
  return (
    <div className="procs-tab pm2-tab">
      <div className="row procs-bar">
        <span className="grow">{statusLine(discovery, owner, rows)}</span>
        {options && (
          <select aria-label="PM2 user" value={owner} onChange={(e) => setOwner(e.target.value)}>
            {options.map(([user, label]) => (
              <option key={user} value={user}>
                {label}
              </option>
            ))}
          </select>
        )}
        {program && (
          <>
            {bootEnabled ? (
              <span className="success-text row">
                <Icon name="check" size={14} /> Starts on boot
              </span>
            ) : (
              <span className="warn-text row">
                <Icon name="cross" size={14} /> Not started on boot
              </span>
            )}
            <button className="button" title="pm2 save" onClick={() => task(() => pm2Api.save(server.id, owner))}>
              Save list
            </button>
            <button
              className="button"
              disabled={!discovery.canSudo}
              onClick={() =>
                setConfirm({
                  title: bootEnabled ? "Re-apply start on boot?" : "Start PM2 apps on boot?",
                  message: `Runs pm2 startup systemd for ${owner} (a systemd unit pm2-${owner}) as root, then pm2 save so the current list comes back after a reboot.`,
                  label: "Apply",
                  run: () => task(() => pm2Api.enableBoot(server.id, owner)),
                })
              }
            >
              {bootEnabled ? "Re-apply boot" : "Start on boot…"}
            </button>
            {startApp}
          </>
        )}
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={refresh}>
          <Icon name="refresh" />
        </button>
      </div>
      {listError && <ErrorBox>{listError}</ErrorBox>}
      {!program ? (
        <div className="empty-state">
          <h2>PM2 isn't installed</h2>
          {discovery.hasNode ? (
            <>
              <p className="muted">PM2 keeps Node.js apps running, restarts them when they crash and starts them on boot. Install it with npm.</p>
              {discovery.canSudo && (
                <button className="button primary" onClick={() => task(() => pm2Api.install(server.id))}>
                  Install PM2
                </button>
              )}
            </>
          ) : (
            <>
              <p className="muted">PM2 needs Node.js. Install Node in Runtimes first, then come back here.</p>
              <button className="button primary" onClick={() => openServer(server.id, "runtimes")}>
                Open Runtimes
              </button>
            </>
          )}
        </div>
      ) : rows === null ? (
        <Spinner />
      ) : rows.length === 0 ? (
        <div className="empty-state">
          <h2>{`No apps in PM2 for ${owner}`}</h2>
          <p className="muted">Start a Node.js script or an ecosystem file. Other users may have their own PM2 apps: switch user above.</p>
          {startApp}
        </div>
      ) : (
        <div className="card table-card">
          <table className="grid pm2-table">
            <thead>
              <tr>
                <th>App</th>
                <th>Status</th>
                <th>Mode</th>
                <th>CPU</th>
                <th>Memory</th>
                <th>Restarts</th>
                <th>Uptime</th>
                <th>Node</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <AppRow
                  key={row.name}
                  row={row}
                  now={now}
                  busy={busy.has(row.name)}
                  act={act}
                  scale={scale}
                  openLogs={() => setLogsOf(row)}
                  askDelete={() =>
                    setConfirm({
                      title: `Delete ${row.name} from PM2?`,
                      message: "The app is stopped and removed from PM2's list (save the list afterwards to keep it off at boot). Its files are not touched.",
                      label: "Delete",
                      danger: true,
                      run: () => act("delete", row.name),
                    })
                  }
                />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {starting && (
        <StartDialog
          owner={owner}
          onClose={() => setStarting(false)}
          onStart={(request) => {
            setStarting(false);
            task(() => pm2Api.start(server.id, owner, request));
          }}
        />
      )}
      {logsOf && <LogsDialog serverId={server.id} owner={owner} app={logsOf} onClose={() => setLogsOf(null)} />}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={confirm.message}
          confirmLabel={confirm.label}
          danger={confirm.danger}
          onConfirm={confirm.run}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

function AppRow(props: {
  row: Pm2Process;
  now: number;
  busy: boolean;
  act: (verb: Pm2Verb, name: string) => void;
  scale: (name: string, n: number) => void;
  openLogs: () => void;
  askDelete: () => void;
}) {
  const { row, act } = props;
  const online = row.status === "online";
  const cluster = row.mode === "cluster";
  const copy = () =>
    void shellApi.copyText(row.script).then(
      () => toast("Script path copied"),
      (reason) => toast(errorText(reason), "error"),
    );
  return (
    <tr onDoubleClick={props.openLogs}>
      <td>
        <strong>{row.name}</strong>
        <div className="mono small muted pm2-script" title={row.script}>
          {row.script}
        </div>
      </td>
      <td>
        <span className={`pill pm2-${statusTone(row.status)}`}>{row.status}</span>
      </td>
      <td className="nowrap">{modeText(row)}</td>
      <td className="nowrap">{cpuText(row.cpu)}</td>
      <td className="nowrap">{memoryText(row.memory)}</td>
      <td className={row.unstableRestarts > 0 ? "warn-text" : undefined}>{row.restarts}</td>
      <td className="nowrap">{uptimeText(row.uptimeSince, props.now)}</td>
      <td className="nowrap">{row.nodeVersion}</td>
      <td className="nowrap procs-actions">
        {props.busy ? (
          <Spinner />
        ) : (
          <span className="row">
            {online ? (
              <>
                {cluster ? (
                  <button className="icon-button" title="Reload (no downtime)" aria-label="Reload (no downtime)" onClick={() => act("reload", row.name)}>
                    <Icon name="reconnect" />
                  </button>
                ) : (
                  <button className="icon-button" title="Restart" aria-label="Restart" onClick={() => act("restart", row.name)}>
                    <Icon name="refresh" />
                  </button>
                )}
                <button className="icon-button" title="Stop" aria-label="Stop" onClick={() => act("stop", row.name)}>
                  <Icon name="pause" />
                </button>
              </>
            ) : (
              <button className="icon-button" title="Start" aria-label="Start" onClick={() => act("restart", row.name)}>
                <Icon name="run" />
              </button>
            )}
            <button className="icon-button" title="Logs" aria-label="Logs" onClick={props.openLogs}>
              <Icon name="logs" />
            </button>
            <Menu
              closeOnLeave
              button={(toggle) => (
                <button className="icon-button" title="More" aria-label="More" onClick={toggle}>
                  <Icon name="more" />
                </button>
              )}
              items={[
                { label: "Restart", onSelect: () => act("restart", row.name) },
                ...(cluster
                  ? [
                      { label: "Reload (zero downtime)", onSelect: () => act("reload", row.name) },
                      ...[1, 2, 4, 8].map((n) => ({ label: scaleLabel(n), onSelect: () => props.scale(row.name, n) })),
                    ]
                  : []),
                { label: "Flush logs", onSelect: () => act("flush", row.name) },
                { label: "Copy script path", onSelect: copy },
                { label: "Delete from PM2…", onSelect: props.askDelete, danger: true, separatorBefore: true },
              ]}
            />
          </span>
        )}
      </td>
    </tr>
  );
}

function StartDialog(props: { owner: string; onClose: () => void; onStart: (request: StartRequest) => void }) {
  const [script, setScript] = useState("");
  const [name, setName] = useState("");
  const [cwd, setCwd] = useState("");
  const [instances, setInstances] = useState(1);
  const ecosystem = isEcosystemFile(script.trim());
  const ready = script.trim().startsWith("/");
  return (
    <Modal
      title="Start app with PM2"
      width={520}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            className="button primary"
            disabled={!ready}
            onClick={() => props.onStart({ script: script.trim(), name: name.trim(), cwd: cwd.trim(), instances: ecosystem ? 1 : instances })}
          >
            Start
          </button>
        </>
      }
    >
      <label className="field">
        <span className="field-label">Script</span>
        <input autoFocus className="mono" placeholder="/srv/app/dist/server.js or ecosystem.config.js" value={script} onChange={(e) => setScript(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">Name</span>
        <input placeholder="api" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">Working folder</span>
        <input placeholder="defaults to the script's folder" value={cwd} onChange={(e) => setCwd(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">Instances</span>
        <select disabled={ecosystem} value={instances} onChange={(e) => setInstances(Number(e.target.value))}>
          <option value={1}>1 (fork)</option>
          <option value={2}>2 (cluster)</option>
          <option value={4}>4 (cluster)</option>
          <option value={0}>One per CPU (cluster)</option>
        </select>
      </label>
      <p className="muted small">{`Runs as ${props.owner}, then saves the list so the app comes back after a reboot (when start on boot is on).`}</p>
    </Modal>
  );
}

const MAX_LINES = 5000;

function LogsDialog(props: { serverId: string; owner: string; app: Pm2Process; onClose: () => void }) {
  const [which, setWhich] = useState<"out" | "err">("out");
  const [lines, setLines] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const path = which === "out" ? props.app.outLog : props.app.errLog;
  const { serverId, owner } = props;

  useEffect(() => {
    setLines([]);
    setFailure(null);
    if (!path) {
      setFailure("This app has no log file.");
      return;
    }
    const handle = { id: null as string | null, stopped: false };
    const channel = new Channel<LinesEvent>((message) => {
      if (handle.stopped) return;
      if (message.event === "lines") setLines((l) => [...l, ...(message.data as string[])].slice(-MAX_LINES));
      else if (message.event === "exit") {
        const text = logEndText(message.data as number | null);
        if (text) setFailure(text);
      }
    });
    pm2Api.follow(serverId, owner, path, channel).then(
      (id) => {
        handle.id = id;
        if (handle.stopped) void pm2Api.stopStream(id).catch(() => {});
      },
      (reason) => !handle.stopped && setFailure(errorText(reason)),
    );
    return () => {
      handle.stopped = true;
      if (handle.id) void pm2Api.stopStream(handle.id).catch(() => {});
    };
  }, [serverId, owner, path]);

  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);

  return (
    <Modal
      title={`Logs: ${props.app.name}`}
      description={path}
      width={820}
      onClose={props.onClose}
      footer={
        <button className="button" onClick={props.onClose}>
          Done
        </button>
      }
    >
      <div className="segmented" role="radiogroup" aria-label="Log file">
        {(
          [
            ["out", "Output"],
            ["err", "Errors"],
          ] as const
        ).map(([value, label]) => (
          <button key={value} role="radio" aria-checked={which === value} className={which === value ? "on" : ""} onClick={() => setWhich(value)}>
            {label}
          </button>
        ))}
      </div>
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <div className="mono selectable pm2-log" ref={box}>
        {lines.join("\n")}
      </div>
    </Modal>
  );
}
