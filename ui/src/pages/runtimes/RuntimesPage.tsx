// The Runtimes page: what the runtime scan found on the server, per runtime, with the versions
// that the vendors publish, and whether PM2 is there.
import { useCallback, useEffect, useRef, useState } from "react";
import { pm2Api } from "../../api/pm2";
import { runtimesApi, type AvailableVersions, type RuntimeInstall, type RuntimeKind, type RuntimeScan } from "../../api/runtimes";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { openServer } from "../../state/navigation";
import { useNewestOnly } from "../../state/newest_only";
import { usePm2Discovery } from "../../state/pm2_discovery";
import { useStore } from "../../state/store";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { runPm2Task } from "../pm2/Pm2Tab";
import { defaultBadges, defaultNote, isOthersInstall, isOwnNvm, KIND_NAMES, newestPerLine, noSudoText, updateCandidate } from "./runtimes_view";
import { PhpPanel } from "./PhpPanel";
import "./runtimes.css";

type Tab = RuntimeKind | "php";
const TABS: [Tab, string][] = [
  ["node", "Node.js"],
  ["bun", "Bun"],
  ["go", "Go"],
  ["php", "PHP"],
];

function firstTab(hint: string | null): Tab {
  return TABS.some(([t]) => t === hint) ? (hint as Tab) : "node";
}

export function RuntimesPage({ server }: { server: Server }) {
  const view = useStore(viewStore);
  const [tab, setTab] = useState<Tab>(() => firstTab(view.devTab));
  const [scan, setScan] = useState<RuntimeScan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [available, setAvailable] = useState<Partial<Record<RuntimeKind, AvailableVersions>>>({});
  const [availableError, setAvailableError] = useState<Partial<Record<RuntimeKind, string>>>({});
  const requesting = useRef(new Set<RuntimeKind>());
  const [busy, setBusy] = useState(new Set<string>());
  const begin = useNewestOnly();

  const rescan = useCallback(
    (quiet: boolean) => {
      const newest = begin();
      if (!quiet) setLoading(true);
      return runtimesApi
        .scan(server.id)
        .then(
          (answer) => {
            if (!newest()) return;
            setScan(answer);
            setError(null);
          },
          (reason) => newest() && setError(errorText(reason)),
        )
        .finally(() => !quiet && setLoading(false));
    },
    [server.id, begin],
  );

  const ask = useCallback(
    (kind: RuntimeKind, arch: string | null) => {
      if (requesting.current.has(kind)) return;
      requesting.current.add(kind);
      runtimesApi
        .available(server.id, kind, arch)
        .then(
          (answer) => {
            setAvailable((a) => ({ ...a, [kind]: answer }));
            setAvailableError((e) => ({ ...e, [kind]: undefined }));
          },
          (reason) => setAvailableError((e) => ({ ...e, [kind]: errorText(reason) })),
        )
        .finally(() => requesting.current.delete(kind));
    },
    [server.id],
  );

  useEffect(() => {
    setScan(null);
    setError(null);
    setAvailable({});
    setAvailableError({});
    void rescan(false);
  }, [rescan]);

  useEffect(() => {
    if (busy.size > 0) return;
    const timer = setInterval(() => void rescan(true), 15000);
    return () => clearInterval(timer);
  }, [rescan, busy]);

  useEffect(() => {
    if (!scan || tab === "php" || available[tab]) return;
    ask(tab, scan.arch[tab] ?? null);
  }, [scan, tab, available, ask]);

  const refresh = () => {
    setLoading(true);
    void rescan(false).then(() => {
      if (tab !== "php" && scan) ask(tab, scan.arch[tab] ?? null);
    });
  };

  return (
    <div className="page runtimes-page">
      <div className="page-head row">
        <h1>Runtimes</h1>
        <div className="segmented" role="radiogroup" aria-label="Runtime">
          {TABS.map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
        {scan && <span className="pill">{scan.host.machine + (scan.host.musl ? " · musl" : "")}</span>}
        <span className="grow" />
        <button className="icon-button" title="Refresh" aria-label="Refresh" disabled={loading} onClick={refresh}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      <div className="page-body">
        {!scan ? (
          error ? (
            <ErrorBox>{error}</ErrorBox>
          ) : (
            <div className="row muted">
              <Spinner /> Looking for runtimes…
            </div>
          )
        ) : (
          <>
            {!scan.canSudo && <ErrorBox>{noSudoText(scan.host.user)}</ErrorBox>}
            {error && <ErrorBox>{error}</ErrorBox>}
            {tab === "php" ? (
              <PhpPanel serverId={server.id} packageManager={scan.host.packageManager} />
            ) : (
              <Installed serverId={server.id} scan={scan} kind={tab} available={available[tab]} busy={busy} setBusy={setBusy} rescan={() => void rescan(true)} />
            )}
            {tab !== "php" && (
              <Available
                kind={tab}
                available={available[tab]}
                error={availableError[tab] ?? null}
                retry={() => ask(tab, scan.arch[tab] ?? null)}
              />
            )}
            {tab === "node" && <NvmSection scan={scan} />}
            {tab === "node" && (
              <Pm2Section
                server={server}
                busy={busy.has("pm2")}
                install={() => {
                  setBusy((b) => new Set(b).add("pm2"));
                  void runPm2Task(server.id, () => pm2Api.install(server.id), () => {
                    setBusy((b) => {
                      const next = new Set(b);
                      next.delete("pm2");
                      return next;
                    });
                    void rescan(true);
                  });
                }}
              />
            )}
          </>
        )}
      </div>
    </div>
  );
}

function Installed(props: {
  serverId: string;
  scan: RuntimeScan;
  kind: RuntimeKind;
  available: AvailableVersions | undefined;
  busy: Set<string>;
  setBusy: (update: (b: Set<string>) => Set<string>) => void;
  rescan: () => void;
}) {
  const { serverId, scan, kind, available, busy, setBusy, rescan } = props;
  const [globalsOf, setGlobalsOf] = useState<RuntimeInstall | null>(null);
  const [confirm, setConfirm] = useState<{ title: string; message: string; run: () => void } | null>(null);
  const mark = (key: string, on: boolean) =>
    setBusy((b) => {
      const next = new Set(b);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });
  const setNvmDefault = (install: RuntimeInstall) => {
    mark(install.id, true);
    runtimesApi
      .nvmSetDefault(serverId, install.version)
      .then(
        () => toast(`nvm default alias for ${scan.host.user} is now ${install.version}`, "ok"),
        (reason) => toast(`Could not set the nvm default: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        mark(install.id, false);
        rescan();
      });
  };
  const uninstallNvm = (install: RuntimeInstall) => {
    mark(install.id, true);
    runtimesApi
      .nvmUninstall(serverId, install.version)
      .then(
        async (task) => {
          showTask(task);
          await waitForTask(task);
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => {
        mark(install.id, false);
        rescan();
      });
  };
  const installs = scan.installs.filter((i) => i.runtime === kind);
  const name = KIND_NAMES[kind];
  const note = defaultNote(scan, kind);
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>Installed versions</h2>
        {note && <span className="muted mono small">{note}</span>}
      </div>
      {installs.length === 0 ? (
        <p className="muted">{`No ${name} found on this server. Install a version below.`}</p>
      ) : (
        <div className="card table-card">
          <table className="grid runtimes-table">
            <thead>
              <tr>
                <th>Version</th>
                <th>Location</th>
                <th>Installed by</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {installs.map((install) => {
                const update = updateCandidate(kind, install, scan.installs, available);
                return (
                  <tr key={install.id}>
                    <td>
                      <strong>{install.version}</strong>
                      {update && <div className="pill warn-text">{`${update} available`}</div>}
                    </td>
                    <td className="mono small selectable">
                      {install.path}
                      {install.realPath !== install.path && <div className="muted">{`→ ${install.realPath}`}</div>}
                    </td>
                    <td>
                      <span className={install.origin.kind === "quarn" ? "pill accent" : "pill"}>{install.origin.label}</span>{" "}
                      {defaultBadges(scan, kind, install).map((badge) => (
                        <span key={badge} className="pill">
                          {badge}
                        </span>
                      ))}
                    </td>
                    <td className="nowrap">
                      {busy.has(install.id) ? (
                        <Spinner />
                      ) : (
                        isOwnNvm(scan, install) && (
                          <>
                            {scan.nvm?.defaultVersion !== install.version && (
                              <button className="button small" onClick={() => setNvmDefault(install)}>
                                Set nvm default
                              </button>
                            )}
                            <button
                              className="icon-button"
                              title="Uninstall"
                              aria-label="Uninstall"
                              onClick={() =>
                                setConfirm({
                                  title: `Uninstall Node.js ${install.version}?`,
                                  message: `Runs nvm uninstall ${install.version} as ${scan.host.user}.`,
                                  run: () => uninstallNvm(install),
                                })
                              }
                            >
                              <Icon name="trash" />
                            </button>
                          </>
                        )
                      )}
                      {kind === "node" && !isOthersInstall(scan, install) && (
                        <button className="icon-button" title="Global npm packages" aria-label="Global npm packages" onClick={() => setGlobalsOf(install)}>
                          <Icon name="box" />
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {globalsOf && <NpmGlobals serverId={serverId} install={globalsOf} onClose={() => setGlobalsOf(null)} />}
      {confirm && <ConfirmModal title={confirm.title} message={confirm.message} confirmLabel="Uninstall" danger onConfirm={confirm.run} onClose={() => setConfirm(null)} />}
    </section>
  );
}

function NpmGlobals(props: { serverId: string; install: RuntimeInstall; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const { serverId, install } = props;
  useEffect(() => {
    let live = true;
    runtimesApi.npmGlobals(serverId, install.binDir).then(
      (answer) => live && setText(answer),
      (reason) => live && setText(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [serverId, install.binDir]);
  return (
    <Modal
      title={`Global npm packages: Node.js ${install.version}`}
      width={560}
      onClose={props.onClose}
      footer={
        <button className="button" onClick={props.onClose}>
          Close
        </button>
      }
    >
      {text === null ? <Spinner /> : <pre className="mono selectable">{text}</pre>}
    </Modal>
  );
}

function Available(props: { kind: RuntimeKind; available: AvailableVersions | undefined; error: string | null; retry: () => void }) {
  return (
    <section className="runtimes-section">
      <h2>Available versions</h2>
      {props.error ? (
        <div className="row">
          <ErrorBox>{props.error}</ErrorBox>
          <button className="button" onClick={props.retry}>
            Retry
          </button>
        </div>
      ) : !props.available ? (
        <Spinner />
      ) : (
        <ul className="runtimes-lines">
          {newestPerLine(props.kind, props.available).map(([key, label, newest]) => (
            <li key={key}>
              <span>{label}</span> <span className="muted mono">{newest}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function NvmSection({ scan }: { scan: RuntimeScan }) {
  const { user, home } = scan.host;
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>nvm</h2>
        <span className="muted small">{`per-user Node.js for ${user}`}</span>
      </div>
      <div className="card runtimes-pm2">
        {scan.nvm ? (
          <p className="row">
            <span className="pill">{`nvm ${scan.nvm.version || "installed"}`}</span>
            <span>{scan.nvm.defaultVersion ? `default alias → ${scan.nvm.defaultVersion}` : "no default alias"}</span>
          </p>
        ) : (
          <p>{`nvm is not installed for ${user}.`}</p>
        )}
        <p className="muted small">{`nvm versions live in ${home}/.nvm and only exist in ${user}'s interactive shells. systemd services, cron and other users do not see them: use a system-wide version above for those.`}</p>
      </div>
    </section>
  );
}

function Pm2Section(props: { server: Server; busy: boolean; install: () => void }) {
  const { discovery } = usePm2Discovery(props.server.id);
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>PM2</h2>
        <span className="muted small">keeps Node.js apps running and starts them on boot</span>
      </div>
      <div className="card runtimes-pm2 row">
        {!discovery ? (
          <Spinner />
        ) : discovery.binaries.length > 0 ? (
          <>
            <span className="pill">{`PM2 ${discovery.binaries[0].version}`}</span>
            <span className="grow" />
            <button className="button" onClick={() => openServer(props.server.id, "processes", "pm2")}>
              Open PM2
            </button>
          </>
        ) : (
          <>
            <span>PM2 is not installed.</span>
            <span className="grow" />
            <button className="button primary" disabled={!discovery.canSudo || !discovery.hasNode || props.busy} onClick={props.install}>
              Install PM2
            </button>
          </>
        )}
      </div>
    </section>
  );
}
