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
import { useBusyKeys } from "../../state/busy_keys";
import { useNewestOnly } from "../../state/newest_only";
import { usePm2Discovery } from "../../state/pm2_discovery";
import { usePollWhileShown } from "../../state/poll_while_shown";
import { useStore } from "../../state/store";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import { runPm2Task } from "../pm2/Pm2Tab";
import { defaultBadges, defaultNote, installFolder, isOwnNvm, isSystemDefault, KIND_NAMES, noSudoText, NVM_VERSION, refsRequestFor, rowActions, uninstallMessage, updateCandidate, type RefsRequest } from "./runtimes_view";
import { InstallBox } from "./InstallBox";
import { RefsDialog } from "./RefsDialog";
import { PhpPanel } from "./PhpPanel";
import type { Confirm, RunTask } from "./runtimes_types";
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
  const { busy, mark } = useBusyKeys();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [refs, setRefs] = useState<RefsRequest | null>(null);
  const begin = useNewestOnly();
  const scanning = useRef(0);

  const rescan = useCallback(
    (quiet: boolean) => {
      const newest = begin();
      if (!quiet) setLoading(true);
      scanning.current++;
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
        .finally(() => {
          scanning.current--;
          if (!quiet) setLoading(false);
        });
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

  // The quiet scan runs only while the page is on screen, and waits while the user decides
  // something, an action runs or the last scan has not answered yet.
  const shown = view.active === server.id;
  const paused = !shown || busy.size > 0 || confirm !== null || refs !== null || dialogOpen;
  usePollWhileShown(
    () => {
      if (scanning.current === 0) void rescan(true);
    },
    15000,
    !paused,
  );

  // Starts a command that answers a task id, follows the task in the drawer, scans again and
  // then tells the follow-up whether the task completed.
  const runTask: RunTask = useCallback(
    async (key, start, followUp) => {
      mark(key, true);
      let ok = false;
      try {
        const id = await start();
        showTask(id);
        ok = (await waitForTask(id)).status === "completed";
      } catch (reason) {
        toast(errorText(reason), "error");
      }
      mark(key, false);
      await rescan(true);
      followUp?.(ok);
    },
    [mark, rescan],
  );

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
              <PhpPanel serverId={server.id} scan={scan} busy={busy} mark={mark} runTask={runTask} setConfirm={setConfirm} rescan={() => void rescan(true)} />
            ) : (
              <Installed
                serverId={server.id}
                scan={scan}
                kind={tab}
                available={available[tab]}
                busy={busy}
                mark={mark}
                runTask={runTask}
                setConfirm={setConfirm}
                setDialogOpen={setDialogOpen}
                setRefs={setRefs}
                rescan={() => void rescan(true)}
              />
            )}
            {tab !== "php" && (
              <InstallBox
                key={tab}
                serverId={server.id}
                scan={scan}
                kind={tab}
                available={available[tab]}
                error={availableError[tab] ?? null}
                retry={() => ask(tab, scan.arch[tab] ?? null)}
                busy={busy.has(`install:${tab}`)}
                runTask={runTask}
              />
            )}
            {tab === "node" && (
              <NvmSection
                scan={scan}
                busy={busy.has("nvm:self")}
                install={() => void runTask("nvm:self", () => runtimesApi.nvmInstallSelf(server.id))}
              />
            )}
            {tab === "node" && (
              <Pm2Section
                server={server}
                busy={busy.has("pm2")}
                install={() => {
                  mark("pm2", true);
                  void runPm2Task(server.id, () => pm2Api.install(server.id), () => {
                    mark("pm2", false);
                    void rescan(true);
                  });
                }}
              />
            )}
          </>
        )}
      </div>
      {refs && <RefsDialog serverId={server.id} request={refs} onClose={() => setRefs(null)} />}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={<span className="pre-line">{confirm.message}</span>}
          confirmLabel={confirm.label}
          danger={confirm.danger}
          onConfirm={confirm.run}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

function Installed(props: {
  serverId: string;
  scan: RuntimeScan;
  kind: RuntimeKind;
  available: AvailableVersions | undefined;
  busy: ReadonlySet<string>;
  mark: (key: string, on: boolean) => void;
  runTask: RunTask;
  setConfirm: (confirm: Confirm | null) => void;
  setDialogOpen: (open: boolean) => void;
  setRefs: (request: RefsRequest | null) => void;
  rescan: () => void;
}) {
  const { serverId, scan, kind, available, busy, mark, runTask, setConfirm, setRefs, rescan } = props;
  const [globalsOf, setGlobalsOf] = useState<RuntimeInstall | null>(null);
  const { user } = scan.host;
  const name = KIND_NAMES[kind];
  const showGlobals = (install: RuntimeInstall | null) => {
    setGlobalsOf(install);
    props.setDialogOpen(install !== null);
  };
  const setNvmDefault = (install: RuntimeInstall) => {
    mark(install.id, true);
    runtimesApi
      .nvmSetDefault(serverId, install.version)
      .then(
        () => toast(`nvm default alias for ${user} is now ${install.version}`, "ok"),
        (reason) => toast(`Could not set the nvm default: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        mark(install.id, false);
        rescan();
      });
  };
  const setDefault = (install: RuntimeInstall) => {
    mark(install.id, true);
    runtimesApi
      .setDefault(serverId, kind, install.path, install.binDir, install.version)
      .then(
        (answer) => toast(`${name} default: ${answer}`, "ok"),
        (reason) => toast(`Could not switch the ${name} default: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        mark(install.id, false);
        rescan();
      });
  };
  const uninstall = (install: RuntimeInstall) => {
    if (isOwnNvm(scan, install)) {
      const isDefault = scan.nvm?.defaultVersion === install.version;
      setConfirm({
        title: isDefault ? `Uninstall the nvm default ${install.version}?` : `Uninstall Node.js ${install.version} from nvm?`,
        message:
          `Runs \`nvm uninstall ${install.version}\` for ${user}. Global npm packages installed under this version are deleted with it.` +
          (isDefault ? ` It is the nvm default: new shells of ${user} will have no nvm Node.js until another default is set.` : ""),
        label: "Uninstall",
        danger: true,
        run: () => void runTask(install.id, () => runtimesApi.nvmUninstall(serverId, install.version)),
      });
      return;
    }
    const { title, message } = uninstallMessage(scan, kind, install);
    setConfirm({
      title,
      message,
      label: "Uninstall",
      danger: true,
      run: () =>
        void runTask(install.id, () =>
          install.origin.kind === "quarn"
            ? runtimesApi.uninstall(serverId, kind, install.version)
            : runtimesApi.removePackage(serverId, install.origin.package ?? "", scan.host.packageManager, `Uninstall ${name} ${install.version}`),
        ),
    });
  };
  const update = (install: RuntimeInstall, next: string) => {
    if (isOwnNvm(scan, install)) {
      const isDefault = scan.nvm?.defaultVersion === install.version;
      setConfirm({
        title: `Update nvm Node.js ${install.version} to ${next}?`,
        message:
          `Runs \`nvm install ${next}\` for ${user}.` +
          (isDefault ? ` ${install.version} is the nvm default, so the default alias moves to ${next}.` : " The nvm default alias is not changed.") +
          ` ${install.version} stays installed.`,
        label: "Update",
        danger: false,
        run: () =>
          void runTask(
            install.id,
            () => runtimesApi.nvmInstall(serverId, next, isDefault, `nvm update ${install.version} → ${next}`),
            (ok) => {
              if (!ok || !scan.canSudo) return;
              const path = `${install.prefix.slice(0, install.prefix.lastIndexOf("/"))}/v${next}`;
              setRefs({
                title: `nvm Node.js ${install.version} → ${next}`,
                oldPath: install.prefix,
                newPath: path,
                choices: [[`nvm ${next}`, path]],
                note: `Node.js ${next} is installed in nvm. ${install.version} is still installed.`,
              });
            },
          ),
      });
      return;
    }
    const arch = scan.arch[kind];
    if (!arch) return;
    const isDefault = isSystemDefault(scan, kind, install);
    const dir = installFolder(kind, next);
    setConfirm({
      title: `Update ${name} ${install.version} to ${next}?`,
      message:
        `Installs ${name} ${next} next to ${install.version} in ${dir}.` +
        (isDefault ? ` ${install.version} is the default, so the default switches to ${next}.` : " The default is not changed.") +
        ` ${install.version} stays installed. Afterwards Quarn looks for systemd units and crontabs that still point at the old path.`,
      label: "Update",
      danger: false,
      run: () =>
        void runTask(
          install.id,
          () => runtimesApi.install(serverId, kind, next, arch, isDefault, `Update ${name} ${install.version} → ${next}`),
          (ok) =>
            ok &&
            setRefs({
              title: `${name} ${install.version} → ${next}`,
              oldPath: install.prefix,
              newPath: dir,
              choices: [[`${name} ${next}`, dir]],
              note: `${name} ${next} is installed${isDefault ? " and is now the default" : ""}. ${install.version} is still installed; uninstall it once nothing below references it.`,
            }),
        ),
    });
  };
  const installs = scan.installs.filter((i) => i.runtime === kind);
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
                const next = updateCandidate(kind, install, scan.installs, available);
                const actions = rowActions(scan, kind, install, next);
                const isBusy = busy.has(install.id);
                return (
                  <tr key={install.id}>
                    <td>
                      <strong>{install.version}</strong>
                      {next && <div className="pill warn-text">{`${next} available`}</div>}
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
                    <td className="nowrap runtimes-actions">
                      {isBusy && <Spinner />}
                      {actions.update && next && (
                        <button
                          className="button small"
                          disabled={isBusy || (actions.updateNeedsSudo && (!scan.canSudo || !scan.arch[kind]))}
                          onClick={() => update(install, next)}
                        >
                          Update
                        </button>
                      )}
                      {actions.setNvmDefault && (
                        <button className="button small" disabled={isBusy} onClick={() => setNvmDefault(install)}>
                          Set nvm default
                        </button>
                      )}
                      {actions.setDefault && (
                        <button className="button small" disabled={isBusy || !scan.canSudo} onClick={() => setDefault(install)}>
                          Set as default
                        </button>
                      )}
                      {actions.npmGlobals && (
                        <button className="icon-button" title="Global npm packages" aria-label="Global npm packages" onClick={() => showGlobals(install)}>
                          <Icon name="box" />
                        </button>
                      )}
                      <button
                        className="icon-button"
                        title="Find units and crontabs that use this version"
                        aria-label="Find units and crontabs that use this version"
                        disabled={!scan.canSudo}
                        onClick={() => setRefs(refsRequestFor(scan, kind, install))}
                      >
                        <Icon name="search" />
                      </button>
                      {actions.uninstall && (
                        <button
                          className="icon-button"
                          title="Uninstall"
                          aria-label="Uninstall"
                          disabled={isBusy || (actions.uninstallNeedsSudo && !scan.canSudo)}
                          onClick={() => uninstall(install)}
                        >
                          <Icon name="trash" />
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
      {globalsOf && <NpmGlobals serverId={serverId} install={globalsOf} onClose={() => showGlobals(null)} />}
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

function NvmSection(props: { scan: RuntimeScan; busy: boolean; install: () => void }) {
  const { scan } = props;
  const { user, home, tools } = scan.host;
  const canInstall = tools.includes("bash") && tools.includes("curl");
  return (
    <section className="runtimes-section">
      <div className="row">
        <h2>nvm</h2>
        <span className="muted small">{`per-user Node.js for ${user}`}</span>
      </div>
      <div className="card runtimes-pm2">
        {scan.nvm ? (
          <>
            <p className="row">
              <span className="pill">{`nvm ${scan.nvm.version || "installed"}`}</span>
              <span>{scan.nvm.defaultVersion ? `default alias → ${scan.nvm.defaultVersion}` : "no default alias"}</span>
            </p>
            <p className="small">{`Its versions are listed above. To add one, choose “nvm for ${user}” as the target in the install box.`}</p>
          </>
        ) : (
          <>
            <p className="row">
              <span>{`nvm is not installed for ${user}.`}</span>
              <span className="grow" />
              <button className="button primary" disabled={props.busy || !canInstall} onClick={props.install}>
                {props.busy ? <Spinner /> : `Install nvm ${NVM_VERSION}`}
              </button>
            </p>
            {!canInstall && <p className="warn-text small">nvm needs bash and curl on the server.</p>}
          </>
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
