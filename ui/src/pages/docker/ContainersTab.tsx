// The containers tab: the list polled every 5 s while shown, with figures, row actions, the
// run, rename and remove dialogs and the image update; a row opens the container's detail view.
import { useCallback, useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { dockerApi, type ContainerAction, type ContainerStats, type ContainerSummary, type UpdatePlan } from "../../api/docker";
import type { Server } from "../../api/servers";
import { ColumnChooser, useColumnChoice } from "../../frame/column_chooser";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { Menu, type MenuItem } from "../../frame/menu";
import { isShown } from "../../frame/shown";
import { errorText, toast } from "../../ipc";
import { useBusyKeys } from "../../state/busy_keys";
import { openTerminal } from "../../state/navigation";
import { usePollWhileShown } from "../../state/poll_while_shown";
import { showTask, waitForTask } from "../../state/tasks";
import { ContainerDetailView } from "./ContainerDetail";
import { actionWords, containerConfirmation, dotClass, groupContainers, isActive, matchesFilter, statsFor } from "./docker_view";
import { RunDialog } from "./RunDialog";
import { pinnedNotice, planFailedText, updateConfirmation, updateOutcome, updateResult } from "./update_view";
import type { ContainerControls, PendingConfirm } from "./docker_types";

const columnTitles = [undefined, "Image", "Status", "Ports", "CPU", "Memory", undefined] as const;

export function ContainersTab(props: {
  server: Server;
  active: boolean;
  podman: boolean;
  onCount: (n: number) => void;
  confirm: (c: PendingConfirm) => void;
  notify: (text: string) => void;
}) {
  const { server, active, podman, onCount, confirm, notify } = props;
  const id = server.id;
  const [list, setList] = useState<ContainerSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [stats, setStats] = useState<Record<string, ContainerStats> | null>(null);
  const [filter, setFilter] = useState("");
  const rows = useBusyKeys();
  const [detail, setDetail] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [renaming, setRenaming] = useState<ContainerSummary | null>(null);
  const [removing, setRemoving] = useState<ContainerSummary | null>(null);
  const refreshing = useRef(false);
  // A recreated container has a new id: an open detail view follows it by its name.
  const follow = useRef<{ from: string; name: string } | null>(null);
  const mounted = useRef(true);
  const root = useRef<HTMLDivElement>(null);
  const columns = useColumnChoice("containers", columnTitles);
  const countTo = useRef(onCount);
  countTo.current = onCount;
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  // One reading at a time, so replies come in order. A poll that falls on a reading under way is
  // skipped; a refresh after a change runs again once that reading is done, since its answer may
  // predate the change.
  const again = useRef(false);
  const readOnce = useCallback(async () => {
    const containers = await dockerApi.containers(id);
    if (!mounted.current) return;
    setList(containers);
    const followed = follow.current;
    const successor = followed && containers.find((x) => x.name === followed.name && x.id !== followed.from);
    if (followed && successor) {
      follow.current = null;
      setDetail((d) => (d === followed.from ? successor.id : d));
    }
    setError(null);
    countTo.current(containers.length);
    if (containers.some((c) => isActive(c.state))) {
      const figures = await dockerApi.stats(id).catch(() => null);
      if (mounted.current) setStats(figures);
    } else {
      setStats(null);
    }
  }, [id]);
  const refresh = useCallback(async (afterChange = false) => {
    if (refreshing.current) {
      if (afterChange) again.current = true;
      return;
    }
    refreshing.current = true;
    try {
      do {
        again.current = false;
        try {
          await readOnce();
        } catch (reason) {
          if (mounted.current) setError(errorText(reason));
        }
      } while (again.current && mounted.current);
    } finally {
      refreshing.current = false;
    }
  }, [readOnce]);

  // The page stays mounted behind another server tab or page, and while the window is hidden.
  useEffect(() => {
    if (active) void refresh();
  }, [active, refresh]);
  usePollWhileShown(
    () => {
      if (isShown(root.current)) void refresh();
    },
    5000,
    active,
  );

  const runAction = (c: ContainerSummary, action: ContainerAction) =>
    void rows
      .during(c.id, () =>
        dockerApi.action(id, c.id, action).then(
          (reply) => toast(`Container ${reply}: ${c.name}`, "ok"),
          (reason) => toast(`Could not ${actionWords[action]} ${c.name}: ${errorText(reason)}`, "error"),
        ),
      )
      .finally(() => void refresh(true));
  const runUpdate = (c: ContainerSummary, plan: UpdatePlan) =>
    void rows
      .during(c.id, () =>
        dockerApi.updateRun(id, c.id, c.name, plan).then(
          async (taskId) => {
            showTask(taskId);
            const task = await waitForTask(taskId);
            const outcome = updateOutcome(updateResult(task, plan), c.name, c.image, plan);
            if (outcome?.show === "notice") notify(outcome.text);
            else if (outcome) toast(outcome.text, outcome.kind);
          },
          (reason) => toast(errorText(reason), "error"),
        ),
      )
      .finally(() => {
        follow.current = { from: c.id, name: c.name };
        void refresh(true);
      });
  const planUpdate = (c: ContainerSummary) =>
    rows.during(c.id, () => dockerApi.updatePlan(id, c.id)).then(
      (plan) => {
        if (plan.kind === "pinned") notify(pinnedNotice(c.name, plan.image, c.image));
        else confirm({ ...updateConfirmation(c.name, plan), action: () => runUpdate(c, plan) });
      },
      (reason) => toast(planFailedText(c.name, errorText(reason)), "error"),
    );
  const controls: ContainerControls = {
    update: planUpdate,
    busy: (key) => rows.busy.has(key),
    act: (c, action) => {
      const question = containerConfirmation(action, c.name);
      if (question) confirm({ ...question, action: () => runAction(c, action) });
      else runAction(c, action);
    },
    openShell: (c) =>
      dockerApi.shellCommand(id, c.id, podman).then(
        (line) => openTerminal(id, `${c.name} (container)`, line),
        (reason) => toast(errorText(reason), "error"),
      ),
  };

  const shownDetail = detail !== null ? (list?.find((c) => c.id === detail) ?? null) : null;
  if (detail !== null) {
    return (
      <div ref={root}>
        <ContainerDetailView
          server={server}
          container={shownDetail}
          stats={shownDetail ? statsFor(stats, shownDetail.id) : null}
          controls={controls}
          active={active}
          onBack={() => setDetail(null)}
        />
      </div>
    );
  }

  const shown = (list ?? []).filter((c) => matchesFilter(c, filter));
  const runningCount = (list ?? []).filter((c) => c.state === "running").length;
  const rowMenu = (c: ContainerSummary): MenuItem[] => {
    const items: MenuItem[] = [{ label: "Logs and details", onSelect: () => setDetail(c.id) }];
    if (c.state === "running") items.push({ label: "Open shell", onSelect: () => controls.openShell(c) });
    if (isActive(c.state)) {
      items.push({ label: "Stop", onSelect: () => controls.act(c, "stop"), separatorBefore: true });
      items.push({ label: "Restart", onSelect: () => controls.act(c, "restart") });
      if (c.state === "paused") items.push({ label: "Resume", onSelect: () => controls.act(c, "unpause") });
      else items.push({ label: "Pause", onSelect: () => controls.act(c, "pause") });
      items.push({ label: "Kill", onSelect: () => controls.act(c, "kill"), danger: true });
    } else {
      items.push({ label: "Start", onSelect: () => controls.act(c, "start"), separatorBefore: true });
    }
    items.push({ label: "Update image…", onSelect: () => controls.update(c), separatorBefore: true });
    items.push({ label: "Rename…", onSelect: () => setRenaming(c) });
    items.push({
      label: "Copy ID",
      onSelect: () =>
        shellApi.copyText(c.id).then(
          () => toast("Container ID copied"),
          (reason) => toast(errorText(reason), "error"),
        ),
    });
    items.push({ label: "Remove…", onSelect: () => setRemoving(c), danger: true, separatorBefore: true });
    return items;
  };

  return (
    <div className="docker-containers" ref={root}>
      <div className="row docker-bar">
        <input className="input search-field" placeholder="Filter containers" aria-label="Filter containers" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <span className="muted">
          {runningCount} running of {list?.length ?? 0}
        </span>
        <span className="spacer" />
        <ColumnChooser titles={columnTitles} choice={columns} />
        <button className="button primary" onClick={() => setRunning(true)}>
          Run container
        </button>
      </div>
      {error !== null && <ErrorBox>{error}</ErrorBox>}
      {list === null ? (
        error === null && <Spinner />
      ) : list.length === 0 ? (
        <div className="empty-state">
          <h2>No containers</h2>
          <p className="muted">Run one from an image, or start a Compose project.</p>
        </div>
      ) : (
        <table className="grid docker-table">
          <thead>
            <tr>
              <th>Name</th>
              {columns.shown(1) && <th>Image</th>}
              {columns.shown(2) && <th>Status</th>}
              {columns.shown(3) && <th>Ports</th>}
              {columns.shown(4) && <th>CPU</th>}
              {columns.shown(5) && <th>Memory</th>}
              <th />
            </tr>
          </thead>
          {groupContainers(shown).map((group) => (
            <tbody key={group.title ?? "standalone"}>
              {group.title && (
                <tr className="docker-group">
                  <td colSpan={7}>{group.title}</td>
                </tr>
              )}
              {group.containers.map((c) => {
                const figures = statsFor(stats, c.id);
                return (
                  <tr key={c.id} data-container={c.name} onDoubleClick={() => setDetail(c.id)}>
                    <td>
                      <span className={dotClass(c.state)} /> <span className="strong">{c.name}</span>{" "}
                      <span className="mono small muted">{c.id.slice(0, 12)}</span>
                    </td>
                    {columns.shown(1) && (
                      <td className="docker-ellipsis" title={c.image}>
                        {c.image}
                      </td>
                    )}
                    {columns.shown(2) && <td className={c.state === "running" ? "" : "muted"}>{c.status}</td>}
                    {columns.shown(3) && <td className="mono small">{c.ports}</td>}
                    {columns.shown(4) && <td>{figures?.cpu ?? ""}</td>}
                    {columns.shown(5) && <td title={figures?.memUsage}>{figures?.memPerc ?? ""}</td>}
                    <td className="nowrap docker-actions">
                      {rows.busy.has(c.id) ? (
                        <Spinner />
                      ) : (
                        <>
                          {!isActive(c.state) && (
                            <button className="button" onClick={() => controls.act(c, "start")}>
                              Start
                            </button>
                          )}
                          <button className="button" onClick={() => setDetail(c.id)}>
                            Details
                          </button>
                          <Menu
                            align="right"
                            items={rowMenu(c)}
                            button={(toggle) => (
                              <button className="icon-button" aria-label={`More for ${c.name}`} title={`More for ${c.name}`} onClick={toggle}>
                                …
                              </button>
                            )}
                          />
                        </>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          ))}
        </table>
      )}
      {running && <RunDialog serverId={id} onClose={() => setRunning(false)} onDone={() => void refresh(true)} />}
      {renaming && <RenameDialog serverId={id} container={renaming} onClose={() => setRenaming(null)} onDone={() => void refresh(true)} />}
      {removing && <RemoveDialog serverId={id} container={removing} onClose={() => setRemoving(null)} onDone={() => void refresh(true)} />}
    </div>
  );
}

function RenameDialog(props: { serverId: string; container: ContainerSummary; onClose: () => void; onDone: () => void }) {
  const { container } = props;
  const [name, setName] = useState(container.name);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const trimmed = name.trim();
  const ready = trimmed !== "" && trimmed !== container.name && !working;
  const submit = () => {
    if (!ready) return;
    setWorking(true);
    dockerApi.rename(props.serverId, container.id, name).then(
      () => {
        toast(`${container.name} is now ${trimmed}`, "ok");
        props.onClose();
        props.onDone();
      },
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title={`Rename ${container.name}`}
      width={420}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!ready} onClick={submit}>
            Rename
          </button>
        </>
      }
    >
      <input
        className="input"
        aria-label="New name"
        autoFocus
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      {error && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}

function RemoveDialog(props: { serverId: string; container: ContainerSummary; onClose: () => void; onDone: () => void }) {
  const { container } = props;
  const activeNow = isActive(container.state);
  const [force, setForce] = useState(activeNow);
  const [volumes, setVolumes] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const submit = () => {
    setWorking(true);
    dockerApi.remove(props.serverId, container.id, force, volumes).then(
      () => {
        toast(`Container removed: ${container.name}`, "ok");
        props.onClose();
        props.onDone();
      },
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title={`Remove ${container.name}?`}
      width={460}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button danger" disabled={working || (activeNow && !force)} onClick={submit}>
            Remove
          </button>
        </>
      }
    >
      <p>The container and the files written inside it are deleted. This cannot be undone.</p>
      <label className="row">
        <input type="checkbox" checked={force} onChange={(e) => setForce(e.target.checked)} /> Stop it first if it is running (force)
      </label>
      <label className="row">
        <input type="checkbox" checked={volumes} onChange={(e) => setVolumes(e.target.checked)} /> Also remove its anonymous volumes
      </label>
      <p className="muted small">Named volumes are never removed here; delete those from the Volumes tab.</p>
      {error && <ErrorBox>{error}</ErrorBox>}
    </Modal>
  );
}
