// The Processes tab: the server's processes, live every 3 seconds, with their details and signals.
import { useCallback, useEffect, useMemo, useState } from "react";
import { shellApi } from "../../api/app";
import { processesApi, type ProcessDetail, type ProcessInfo, type ProcessList, type ProcessSignal } from "../../api/processes";
import type { Server } from "../../api/servers";
import { ColumnChooser, useColumnChoice } from "../../frame/column_chooser";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { usePolled } from "./polling";
import {
  cpuLook,
  cpuText,
  filterProcesses,
  isPaused,
  MAX_PROCESS_ROWS,
  moreRowsText,
  nextProcessSort,
  processSummary,
  runningTime,
  sortProcesses,
  stateText,
  type ProcessSortKey,
  type Sort,
} from "./process_rules";
import { useSignalFlow, type SignalFlow } from "./signal_flow";

// Column titles for the chooser; Name and the actions cannot be hidden.
const columnTitles = ["PID", undefined, "User", "CPU", "Memory", "State", "Running for", "Command", undefined] as const;

const sortable: [number, ProcessSortKey][] = [
  [0, "pid"],
  [1, "name"],
  [2, "user"],
  [3, "cpu"],
  [4, "mem"],
];
const headers = ["PID", "Name", "User", "CPU", "Memory", "State", "Running for", "Command", ""];
// Each header's class, which sets its column's width (the table lays its columns out from them).
const headerClasses = ["pid", "name", "user", "cpu", "mem", "state", "age", "command", "actions"].map((c) => `procs-col-${c}`);

export function ProcessesTab(props: { server: Server; active: boolean; pendingPid: number | null; onPendingHandled: () => void }) {
  const { server, active, pendingPid, onPendingHandled } = props;
  const [paused, setPaused] = useState(false);
  const read = useCallback(() => processesApi.list(server.id), [server.id]);
  const { data: list, error, fetchNow } = usePolled<ProcessList>(read, 3000, active && !paused, true);
  const [filter, setFilter] = useState("");
  const [hideKernel, setHideKernel] = useState(true);
  const [sort, setSort] = useState<Sort<ProcessSortKey>>({ key: "cpu", desc: true });
  const [detail, setDetail] = useState<ProcessInfo | null>(null);
  const columns = useColumnChoice("processes", columnTitles);
  const signals = useSignalFlow(server.id, server.username, fetchNow);

  useEffect(() => {
    if (pendingPid === null || !list) return;
    const found = list.procs.find((p) => p.pid === pendingPid);
    if (found) setDetail(found);
    else toast(`Process ${pendingPid} is no longer running`);
    onPendingHandled();
  }, [pendingPid, list, onPendingHandled]);

  const shown = useMemo(() => (list ? sortProcesses(filterProcesses(list.procs, filter, hideKernel), sort) : []), [list, filter, hideKernel, sort]);
  const kernelThreads = list ? list.procs.filter((p) => p.isKernelThread).length : 0;
  const more = moreRowsText(shown.length);
  const col = (i: number) => columns.shown(i);

  return (
    <div className="procs-tab">
      <div className="row procs-bar">
        <label className="search-field">
          <Icon name="search" size={14} />
          <input value={filter} placeholder="Filter processes" aria-label="Filter processes" onChange={(e) => setFilter(e.target.value)} />
        </label>
        <label className="row">
          <input type="checkbox" checked={hideKernel} onChange={(e) => setHideKernel(e.target.checked)} /> Hide kernel threads
          {kernelThreads > 0 && <span className="muted"> ({kernelThreads})</span>}
        </label>
        <span className="muted small grow procs-summary">{list && processSummary(list.procs.length, list.threadTotal, list.load, list.cpuCount)}</span>
        <button
          className={paused ? "icon-button on" : "icon-button"}
          title={paused ? "Resume live updates" : "Pause live updates"}
          aria-label={paused ? "Resume live updates" : "Pause live updates"}
          onClick={() => setPaused((p) => !p)}
        >
          <Icon name={paused ? "run" : "pause"} />
        </button>
        <button className="button" onClick={fetchNow}>
          <Icon name="refresh" size={14} /> Refresh now
        </button>
        <ColumnChooser titles={columnTitles} choice={columns} />
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      {!list ? (
        !error && <Spinner />
      ) : (
        <>
          <div className="card table-card">
            <table className="grid procs-table" data-cols="processes">
              <thead>
                <tr>
                  {headers.map((title, i) => {
                    if (!col(i)) return null;
                    const key = sortable.find(([index]) => index === i)?.[1];
                    return (
                      <th key={i} className={key ? `sortable ${headerClasses[i]}` : headerClasses[i]} onClick={key ? () => setSort((s) => nextProcessSort(s, key)) : undefined}>
                        {title}
                        {key && sort.key === key ? (sort.desc ? " ↓" : " ↑") : ""}
                      </th>
                    );
                  })}
                </tr>
              </thead>
              <tbody>
                {shown.slice(0, MAX_PROCESS_ROWS).map((p) => (
                  <ProcessRow key={p.pid} p={p} isProtected={list.protected.includes(p.pid)} col={col} signals={signals} protectedPids={list.protected} onDetail={() => setDetail(p)} />
                ))}
              </tbody>
            </table>
          </div>
          {more && <p className="muted small">{more}</p>}
          {shown.length === 0 && <p className="muted">{`No process matches “${filter}”.`}</p>}
        </>
      )}
      {detail && (
        <ProcessDetailDialog
          serverId={server.id}
          process={list?.procs.find((p) => p.pid === detail.pid) ?? detail}
          inFlight={signals.inFlight === detail.pid}
          onSignal={(p, signal) => signals.ask(p, signal, list?.protected ?? [])}
          onClose={() => setDetail(null)}
        />
      )}
      {signals.dialog}
    </div>
  );
}

function ProcessRow(props: {
  p: ProcessInfo;
  isProtected: boolean;
  col: (i: number) => boolean;
  signals: SignalFlow;
  protectedPids: readonly number[];
  onDetail: () => void;
}) {
  const { p, col, signals } = props;
  const look = cpuLook(p.cpu);
  const state = p.stat.charAt(0);
  const ask = (signal: ProcessSignal) => signals.ask(p, signal, props.protectedPids);
  return (
    <tr onDoubleClick={props.onDetail}>
      {col(0) && <td className="mono">{p.pid}</td>}
      <td>
        <span className="procs-name">
          <strong className="cell-text" title={p.name}>{p.name}</strong>
          {props.isProtected && <span className="text-badge warn-text procs-protected">protected</span>}
        </span>
      </td>
      {col(2) && <td title={p.user}>{p.user}</td>}
      {col(3) && <td className={look === "bad" ? "danger-text" : look === "warn" ? "warn-text" : undefined}>{cpuText(p.cpu)}</td>}
      {col(4) && <td className="nowrap">{formatSize(p.rssKb * 1024)}</td>}
      {col(5) && <td className={state === "Z" ? "procs-state danger-text" : state === "T" ? "procs-state warn-text" : "procs-state"}>{stateText(p.stat)}</td>}
      {col(6) && <td className="nowrap">{runningTime(p.elapsed)}</td>}
      {col(7) && (
        <td className="mono procs-command" title={p.args}>
          {p.args}
        </td>
      )}
      <td className="procs-actions">
        {signals.inFlight === p.pid ? (
          <Spinner />
        ) : (
          <Menu
            items={[
              { label: "Details", onSelect: props.onDetail },
              isPaused(p)
                ? { label: "Resume (CONT)", onSelect: () => ask("CONT") }
                : { label: "Pause (STOP)", onSelect: () => ask("STOP"), disabled: p.isKernelThread },
              { label: "Stop gracefully (TERM)", onSelect: () => ask("TERM"), disabled: p.isKernelThread },
              { label: "Force kill (KILL)", onSelect: () => ask("KILL"), danger: true, disabled: p.isKernelThread },
              {
                label: "Copy command line",
                separatorBefore: true,
                onSelect: () =>
                  void shellApi.copyText(p.args).then(
                    () => toast("Command line copied"),
                    (reason) => toast(errorText(reason), "error"),
                  ),
              },
            ]}
            button={(toggle) => (
              <button className="icon-button" title={`Actions for ${p.name}`} aria-label={`Actions for ${p.name}`} onClick={toggle}>
                <Icon name="more" />
              </button>
            )}
          />
        )}
      </td>
    </tr>
  );
}

export function ProcessDetailDialog(props: {
  serverId: string;
  process: ProcessInfo;
  inFlight: boolean;
  onSignal: (p: ProcessInfo, signal: ProcessSignal) => void;
  onClose: () => void;
}) {
  const { serverId, process: p } = props;
  const [detail, setDetail] = useState<ProcessDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const begin = useNewestOnly();
  useEffect(() => {
    const newest = begin();
    processesApi.detail(serverId, p.pid, p.user).then(
      (answer) => newest() && setDetail(answer),
      (reason) => newest() && setError(errorText(reason)),
    );
    // The detail is read once, for the process the dialog opened on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverId, p.pid, begin]);

  const rows: [string, string][] = detail
    ? [
        ["User", p.user],
        ["State", detail.state || stateText(p.stat)],
        ["CPU", cpuText(p.cpu)],
        ["Memory (RSS)", detail.vmRss || formatSize(p.rssKb * 1024)],
        ["Virtual memory", detail.vmSize],
        ["Swap", detail.vmSwap],
        ["Threads", detail.threads],
        ["Started", detail.started],
        ["Parent", detail.parent],
        ["Service", detail.unit],
        ["Executable", detail.exe],
        ["Working folder", detail.cwd],
        ["Open files", detail.openFiles],
        ["Listening on", detail.ports.join(", ")],
      ]
    : [];
  const canSignal = detail !== null && !detail.gone && !p.isKernelThread;
  return (
    <Modal
      title={`${p.name} (PID ${p.pid})`}
      width={640}
      onClose={props.onClose}
      footer={
        <>
          {canSignal && (
            <>
              <button className="button" disabled={props.inFlight} onClick={() => props.onSignal(p, isPaused(p) ? "CONT" : "STOP")}>
                {isPaused(p) ? "Resume" : "Pause"}
              </button>
              <button className="button" disabled={props.inFlight} onClick={() => props.onSignal(p, "TERM")}>
                Stop gracefully
              </button>
              <button className="button danger" disabled={props.inFlight} onClick={() => props.onSignal(p, "KILL")}>
                Force kill
              </button>
            </>
          )}
          <span className="grow" />
          <button className="button" onClick={props.onClose}>
            Close
          </button>
        </>
      }
    >
      {error ? (
        <ErrorBox>{error}</ErrorBox>
      ) : !detail ? (
        <Spinner />
      ) : detail.gone ? (
        <p className="muted">This process has exited.</p>
      ) : (
        <div className="procs-detail selectable">
          <div className="field-label">Command line</div>
          <pre className="mono procs-cmdline">{detail.commandLine || p.args}</pre>
          <dl className="procs-facts">
            {rows
              .filter(([, value]) => value !== "")
              .map(([label, value]) => (
                <div key={label} className="procs-fact">
                  <dt className="muted">{label}</dt>
                  <dd>{value}</dd>
                </div>
              ))}
          </dl>
          {detail.limited && <p className="muted small">Some details are hidden because this process belongs to another user and this login cannot use sudo.</p>}
        </div>
      )}
    </Modal>
  );
}
