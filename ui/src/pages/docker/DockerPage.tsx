// The Docker page: the engine's state and controls in the head, the screens for an engine that is
// missing, unreachable or stopped, and the tabs of a usable engine.
import { useCallback, useEffect, useMemo, useState } from "react";
import { dockerApi, type DockerStatusReply, type EngineServiceAction, type EngineUpdate } from "../../api/docker";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, InfoBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { Menu, type MenuItem } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { sudoAdvice } from "../../state/server_facts";
import { viewStore } from "../../state/view";
import { CleanUpDialog } from "./CleanUpDialog";
import { ComposeTab } from "./ComposeTab";
import { ContainersTab } from "./ContainersTab";
import { ImagesTab } from "./ImagesTab";
import { NetworksTab } from "./NetworksTab";
import { VolumesTab } from "./VolumesTab";
import { installDescription, screenOf, shortVersion, unreachableText, type Confirmation } from "./docker_view";
import type { PendingConfirm } from "./docker_types";
import "./docker.css";

type Tab = "containers" | "images" | "volumes" | "networks" | "compose";
const tabTitles: [Tab, string][] = [
  ["containers", "Containers"],
  ["images", "Images"],
  ["volumes", "Volumes"],
  ["networks", "Networks"],
  ["compose", "Compose"],
];

// The tab the navigation asked for, when it names one; the containers otherwise.
function firstTab(hint: string | null): Tab {
  return tabTitles.some(([t]) => t === hint) ? (hint as Tab) : "containers";
}

export function DockerPage({ server }: { server: Server }) {
  const [status, setStatus] = useState<DockerStatusReply | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>(() => firstTab(viewStore.get().devTab));
  const [counts, setCounts] = useState<Partial<Record<Tab, number>>>({});
  const [update, setUpdate] = useState<EngineUpdate | null>(null);
  const [checking, setChecking] = useState(false);
  const [notices, setNotices] = useState<string[]>([]);
  const [installTask, setInstallTask] = useState<string | null>(null);
  const [serviceBusy, setServiceBusy] = useState(false);
  const [confirm, setConfirm] = useState<PendingConfirm | null>(null);
  const [cleaning, setCleaning] = useState(false);
  const newest = useNewestOnly();
  const id = server.id;
  // Each tab reports its count to its label; the reporters keep their identity between renders.
  const notify = useCallback((text: string) => setNotices((n) => (n.includes(text) ? n : [...n, text])), []);
  const countOf = useMemo(() => {
    const reporter = (t: Tab) => (n: number) => setCounts((c) => ({ ...c, [t]: n }));
    return { containers: reporter("containers"), images: reporter("images"), volumes: reporter("volumes"), networks: reporter("networks"), compose: reporter("compose") };
  }, []);

  const readStatus = useCallback(() => {
    const current = newest();
    dockerApi.status(id).then(
      (reply) => {
        if (!current()) return;
        setStatus(reply);
        setStatusError(null);
        const e = reply.engine;
        if (e.installed && !e.isPodman && e.serverVersion !== "")
          dockerApi.engineUpdate(id, e.packageManager, e.serverVersion, false).then(
            (found) => current() && setUpdate(found),
            () => {},
          );
      },
      (reason) => current() && setStatusError(errorText(reason)),
    );
  }, [id, newest]);
  useEffect(readStatus, [readStatus]);

  const engine = status?.engine;
  const canRoot = status?.canRoot ?? false;
  const user = server.username;

  const runService = (action: EngineServiceAction) => {
    if (!engine) return;
    setServiceBusy(true);
    dockerApi
      .service(id, engine.initSystem, action)
      .then(
        (reply) => toast(reply, "ok"),
        (reason) => toast(`Docker service: ${errorText(reason)}`, "error"),
      )
      .finally(() => {
        setServiceBusy(false);
        readStatus();
      });
  };
  const askService = (action: EngineServiceAction) => {
    const questions: Partial<Record<EngineServiceAction, Confirmation>> = {
      restart: { title: "Restart the Docker service?", message: "All containers are stopped while the daemon restarts. Containers without a restart policy stay stopped afterwards.", confirmLabel: "Restart", danger: true },
      stop: { title: "Stop the Docker service?", message: "Every running container on this server stops until the service is started again.", confirmLabel: "Stop Docker", danger: true },
      disable: { title: "Disable Docker on boot?", message: "After the next reboot Docker and all of its containers stay down until the service is started manually.", confirmLabel: "Disable", danger: true },
    };
    const question = questions[action];
    if (question) setConfirm({ ...question, action: () => runService(action) });
    else runService(action);
  };
  const addToGroup = () =>
    setConfirm({
      title: `Add ${user} to the docker group?`,
      message: "Members of the docker group can control the Docker daemon without sudo, which is equivalent to root access on this server. The change applies to new SSH sessions.",
      confirmLabel: "Add to group",
      danger: false,
      action: () =>
        dockerApi.addToGroup(id).then(
          (reply) => {
            notify(reply);
            readStatus();
          },
          (reason) => toast(`Docker group: ${errorText(reason)}`, "error"),
        ),
    });
  const checkUpdate = () => {
    if (!engine) return;
    setChecking(true);
    dockerApi
      .engineUpdate(id, engine.packageManager, engine.serverVersion, true)
      .then(
        (found) => {
          setUpdate(found);
          if (!found) toast("Docker Engine is up to date.", "ok");
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => setChecking(false));
  };
  const upgrade = (found: EngineUpdate) =>
    setConfirm({
      title: "Update Docker Engine?",
      message: `${found.package} ${found.installed} will be upgraded to ${found.candidate} with the system package manager. The Docker service restarts during the upgrade, so running containers are interrupted; containers without a restart policy stay stopped.`,
      confirmLabel: "Update",
      danger: false,
      action: () =>
        dockerApi.engineUpgrade(id, engine?.packageManager ?? "", found).then(
          async (taskId) => {
            showTask(taskId);
            await waitForTask(taskId);
            setUpdate(null);
            readStatus();
          },
          (reason) => toast(errorText(reason), "error"),
        ),
    });
  const install = () =>
    dockerApi.install(id).then(
      async (taskId) => {
        setInstallTask(taskId);
        await waitForTask(taskId);
        setInstallTask(null);
        readStatus();
      },
      (reason) => toast(errorText(reason), "error"),
    );

  const screen = status ? screenOf(status) : null;
  const hasInit = engine !== undefined && engine.initSystem !== "none";
  const moreItems: MenuItem[] = [];
  if (engine && engine.installed && !engine.isPodman) {
    if (hasInit && canRoot)
      moreItems.push({
        label: "Start Docker on boot",
        checked: engine.enabled,
        onSelect: () => askService(engine.enabled ? "disable" : "enable"),
      });
    moreItems.push({ label: checking ? "Checking for updates…" : "Check for Docker Engine update", onSelect: checkUpdate, disabled: checking });
    if (!engine.isRoot && !engine.userInDockerGroup && canRoot) moreItems.push({ label: `Add ${user} to the docker group`, onSelect: addToGroup });
  }

  return (
    <div className="page docker-page">
      <div className="page-head row">
        <h1>Docker</h1>
        {engine?.installed && (
          <>
            <span className="pill" title={engine.composeVersion ? `Compose ${engine.composeVersion}` : undefined}>
              {engine.isPodman ? "Podman" : "Engine"} {engine.serverVersion || engine.clientVersion}
            </span>
            <span className="pill">{engine.isPodman ? "Daemonless" : engine.active ? "Running" : "Stopped"}</span>
            {/* Without sudo nothing runs through it: the page says instead that the daemon is out of reach. */}
            {engine.useSudo && canRoot && (
              <span className="pill" title="This login cannot reach the Docker daemon directly, so docker commands run through sudo.">
                via sudo
              </span>
            )}
            {hasInit && !engine.enabled && !engine.isPodman && <span className="pill">not started on boot</span>}
          </>
        )}
        <span className="spacer" />
        {engine?.installed && !engine.isPodman && canRoot && (
          <>
            {update && (
              <button className="button" onClick={() => upgrade(update)}>
                Update to {shortVersion(update.candidate)}
              </button>
            )}
            {hasInit &&
              (serviceBusy ? (
                <Spinner />
              ) : engine.active ? (
                <>
                  <button className="button" onClick={() => askService("restart")}>
                    Restart
                  </button>
                  <button className="button" onClick={() => askService("stop")}>
                    Stop
                  </button>
                </>
              ) : (
                <button className="button" onClick={() => askService("start")}>
                  Start
                </button>
              ))}
          </>
        )}
        {engine?.installed && engine.serverVersion !== "" && (!engine.useSudo || canRoot) && (
          <button className="button" onClick={() => setCleaning(true)}>
            Clean up
          </button>
        )}
        {moreItems.length > 0 && (
          <Menu
            align="right"
            items={moreItems}
            button={(toggle) => (
              <button className="button" aria-label="More Docker options" title="More Docker options" onClick={toggle}>
                …
              </button>
            )}
          />
        )}
        <button className="button" onClick={readStatus}>
          Refresh
        </button>
      </div>
      <div className="page-body">
        {notices.map((text) => (
          <div key={text} className="docker-notice row">
            <InfoBox>{text}</InfoBox>
            <button className="button" onClick={() => setNotices((n) => n.filter((t) => t !== text))}>
              Dismiss
            </button>
          </div>
        ))}
        {statusError !== null ? (
          <ErrorBox>{statusError}</ErrorBox>
        ) : !status || !engine ? (
          <Spinner />
        ) : screen === "notInstalled" ? (
          <div className="empty-state">
            <h2>{installTask ? "Installing Docker Engine…" : "Docker is not installed"}</h2>
            {installTask ? (
              <>
                <p className="muted">The installation runs as a background task. This page updates when it finishes.</p>
                <button className="button" onClick={() => showTask(installTask)}>
                  Show install log
                </button>
              </>
            ) : canRoot ? (
              <>
                <p className="muted">{installDescription(engine.packageManager)}</p>
                <button className="button primary" onClick={install}>
                  Install Docker
                </button>
              </>
            ) : (
              <p className="muted">Installing Docker needs root. {sudoAdvice(server)}</p>
            )}
          </div>
        ) : screen === "unreachable" ? (
          <ErrorBox>{unreachableText(user, server.authMethod)}</ErrorBox>
        ) : screen === "notRunning" ? (
          <div className="empty-state">
            <h2>The Docker service is not running</h2>
            <p className="muted">Start the service to manage containers, images, volumes and networks.</p>
            {hasInit && canRoot && (
              <button className="button primary" disabled={serviceBusy} onClick={() => runService("start")}>
                Start Docker
              </button>
            )}
          </div>
        ) : (
          <>
            {engine.useSudo && !engine.isRoot && !engine.isPodman && notices.length === 0 && (
              <div className="docker-hint row">
                {engine.userInDockerGroup ? (
                  <span>{user} is in the docker group, but this SSH session started before that. Reconnect to stop using sudo for docker.</span>
                ) : (
                  <>
                    <span>Docker commands run through sudo because {user} is not in the docker group.</span>
                    {canRoot && (
                      <button className="button" onClick={addToGroup}>
                        Add {user} to docker group
                      </button>
                    )}
                  </>
                )}
              </div>
            )}
            <div className="segmented docker-tabs" role="tablist" aria-label="Docker">
              {tabTitles.map(([value, title]) => (
                <button key={value} role="tab" aria-selected={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
                  {title}
                  {counts[value] !== undefined && <span className="count">{counts[value]}</span>}
                </button>
              ))}
            </div>
            <div hidden={tab !== "containers"}>
              <ContainersTab
                server={server}
                active={tab === "containers"}
                podman={engine.isPodman}
                onCount={countOf.containers}
                confirm={setConfirm}
                notify={notify}
              />
            </div>
            {tab === "images" && <ImagesTab server={server} onCount={countOf.images} confirm={setConfirm} />}
            {tab === "volumes" && <VolumesTab server={server} onCount={countOf.volumes} confirm={setConfirm} />}
            {tab === "networks" && <NetworksTab server={server} onCount={countOf.networks} confirm={setConfirm} />}
            {tab === "compose" && <ComposeTab server={server} composeVersion={engine.composeVersion} onCount={countOf.compose} confirm={setConfirm} />}
          </>
        )}
      </div>
      {cleaning && <CleanUpDialog serverId={id} onClose={() => setCleaning(false)} />}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={confirm.message}
          confirmLabel={confirm.confirmLabel}
          danger={confirm.danger}
          onConfirm={() => {
            const run = confirm.action;
            setConfirm(null);
            run();
          }}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}
