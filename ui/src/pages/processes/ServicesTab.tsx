// The Services tab: the server's systemd services with their state, actions and details.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { processesApi, type LinesEvent, type ServiceAction, type ServiceInfo, type ServicesReply } from "../../api/processes";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { Channel, errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { usePolled } from "./polling";
import {
  actionNotice,
  appendLines,
  filterServices,
  isEnabled,
  isFailed,
  isRunning,
  isSwitchable,
  isUp,
  lockoutWarning,
  serviceConfirmation,
  serviceCounts,
  serviceStateText,
  unitName,
  type ServiceFilter,
  type SignalStep,
} from "./process_rules";

type DetailTab = "status" | "logs";

const chips: [ServiceFilter, string][] = [
  ["all", "All"],
  ["running", "Running"],
  ["failed", "Failed"],
  ["enabled", "Enabled"],
];

function dotClass(s: ServiceInfo): string | null {
  if (isRunning(s)) return "dot dot-ok";
  if (isFailed(s)) return "dot dot-error";
  if (isUp(s)) return "dot dot-warn";
  return null;
}

export function ServicesTab(props: { server: Server; active: boolean; failedOnly: number; initialFailed: boolean; initialUnit: string | null }) {
  const { server, active } = props;
  const read = useCallback(() => processesApi.services(server.id), [server.id]);
  const { data: reply, error, fetchNow } = usePolled<ServicesReply>(read, 10_000, active, true);
  const [state, setState] = useState<ServiceFilter>(props.initialFailed ? "failed" : "all");
  const [filter, setFilter] = useState("");
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<(SignalStep & { run: () => void }) | null>(null);
  const [detail, setDetail] = useState<{ unit: string; tab: DetailTab } | null>(props.initialUnit ? { unit: props.initialUnit, tab: "status" } : null);

  // A later request to show the failed services of this server.
  const seenFocus = useRef(props.failedOnly);
  useEffect(() => {
    if (props.failedOnly === seenFocus.current) return;
    seenFocus.current = props.failedOnly;
    setState("failed");
    setFilter("");
  }, [props.failedOnly]);

  const services = reply?.kind === "systemd" ? reply.services : [];
  const shown = useMemo(() => filterServices(services, state, filter), [services, state, filter]);
  const counts = useMemo(() => serviceCounts(services, filter), [services, filter]);

  const run = (unit: string, name: string, action: ServiceAction) => {
    setInFlight(unit);
    processesApi
      .serviceAction(server.id, unit, action)
      .then(
        (outcome) => toast(actionNotice(outcome), "ok"),
        (reason) => {
          toast(`Could not ${action} ${name}: ${errorText(reason)}`, "error");
          if (action === "start" || action === "restart" || action === "reload") setDetail({ unit, tab: "status" });
        },
      )
      .finally(() => {
        setInFlight(null);
        fetchNow();
      });
  };

  const act = (unit: string, name: string, action: ServiceAction) => {
    const question = serviceConfirmation(action, unit, name);
    if (question) setConfirm({ ...question, run: () => run(unit, name, action) });
    else run(unit, name, action);
  };

  if (reply?.kind === "unsupported")
    return (
      <div className="empty-state">
        <h2>Services need systemd</h2>
        <p className="muted">{`This server uses ${reply.init}. Service management is available on systemd servers; processes and listening ports work everywhere.`}</p>
      </div>
    );

  const record = detail ? services.find((s) => s.unit === detail.unit) ?? null : null;
  return (
    <div className="procs-tab">
      <div className="row procs-bar">
        <span className="chips" role="radiogroup" aria-label="Service state">
          {chips.map(([value, label]) => (
            <button key={value} role="radio" aria-checked={state === value} className={state === value ? "chip on" : "chip"} onClick={() => setState(value)}>
              {label} <span className={value === "failed" && counts.failed > 0 ? "danger-text" : "muted"}>{counts[value]}</span>
            </button>
          ))}
        </span>
        <label className="search-field">
          <Icon name="search" size={14} />
          <input value={filter} placeholder="Filter services" aria-label="Filter services" onChange={(e) => setFilter(e.target.value)} />
        </label>
        <span className="grow" />
        <button className="button" onClick={fetchNow}>
          <Icon name="refresh" size={14} /> Refresh now
        </button>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      {!reply ? (
        !error && <Spinner />
      ) : shown.length === 0 ? (
        <p className="muted">No service matches.</p>
      ) : (
        <div className="card table-card">
          <table className="grid services-table" data-cols="services">
            <thead>
              <tr>
                <th className="services-col-name">Service</th>
                <th className="services-col-state">State</th>
                <th className="services-col-boot">At boot</th>
                <th className="services-col-mem">Memory</th>
                <th className="services-col-actions" />
                <th>Description</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((s) => (
                <ServiceRow key={s.unit} s={s} busy={inFlight === s.unit} act={act} open={(tab) => setDetail({ unit: s.unit, tab })} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {detail && (
        <ServiceDetailDialog
          key={detail.unit}
          serverId={server.id}
          unit={detail.unit}
          initialTab={detail.tab}
          record={record}
          busy={inFlight === detail.unit}
          act={act}
          onClose={() => setDetail(null)}
        />
      )}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={<span className="pre-line">{confirm.message}</span>}
          confirmLabel={confirm.button}
          danger={confirm.danger}
          onConfirm={confirm.run}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}

function ServiceRow(props: { s: ServiceInfo; busy: boolean; act: (unit: string, name: string, action: ServiceAction) => void; open: (tab: DetailTab) => void }) {
  const { s, act } = props;
  const dot = dotClass(s);
  const up = isUp(s);
  const failed = isFailed(s);
  const masked = s.enabled === "masked";
  const copy = () =>
    void shellApi.copyText(s.unit).then(
      () => toast("Unit name copied"),
      (reason) => toast(errorText(reason), "error"),
    );
  return (
    <tr onDoubleClick={() => props.open("status")}>
      <td>
        <span className="service-name">
          {dot ? <span className={dot} /> : <span className="dot dot-muted" />}
          <strong className="cell-text nowrap" title={s.name}>{s.name}</strong>
          {lockoutWarning(s.unit) && (
            <span className="procs-shield" title="Core service: stopping it can lock you out" aria-label="Core service: stopping it can lock you out">
              <Icon name="shield" size={13} />
            </span>
          )}
        </span>
      </td>
      <td className={failed ? "danger-text" : isRunning(s) ? "success-text" : undefined}>{serviceStateText(s.active, s.sub)}</td>
      <td>{s.enabled || "–"}</td>
      <td className="nowrap">{s.memory ? formatSize(s.memory) : ""}</td>
      <td className="nowrap procs-actions">
        {props.busy ? (
          <Spinner />
        ) : (
          <span className="row">
            {up ? (
              <button className="button small" onClick={() => act(s.unit, s.name, "restart")}>
                Restart
              </button>
            ) : failed ? (
              <button className="button small primary" onClick={() => act(s.unit, s.name, "restart")}>
                Restart
              </button>
            ) : (
              <button
                className="button small"
                disabled={masked}
                title={masked ? "This unit is masked: it cannot be started until it is unmasked." : undefined}
                onClick={() => act(s.unit, s.name, "start")}
              >
                Start
              </button>
            )}
            <Menu
              items={[
                { label: "View status", onSelect: () => props.open("status") },
                { label: "View logs", onSelect: () => props.open("logs") },
                ...(up
                  ? [
                      { label: "Stop", onSelect: () => act(s.unit, s.name, "stop"), separatorBefore: true },
                      { label: "Reload configuration", onSelect: () => act(s.unit, s.name, "reload") },
                    ]
                  : []),
                isEnabled(s)
                  ? { label: "Disable at boot", onSelect: () => act(s.unit, s.name, "disable"), separatorBefore: !up }
                  : { label: "Enable at boot", onSelect: () => act(s.unit, s.name, "enable"), disabled: !isSwitchable(s), separatorBefore: !up },
                { label: "Copy unit name", onSelect: copy, separatorBefore: true },
              ]}
              button={(toggle) => (
                <button className="icon-button" title={`More for ${s.name}`} aria-label={`More for ${s.name}`} onClick={toggle}>
                  <Icon name="more" />
                </button>
              )}
            />
          </span>
        )}
      </td>
      <td className="procs-description" title={s.description}>
        {s.description}
      </td>
    </tr>
  );
}

function ServiceDetailDialog(props: {
  serverId: string;
  unit: string;
  initialTab: DetailTab;
  record: ServiceInfo | null;
  busy: boolean;
  act: (unit: string, name: string, action: ServiceAction) => void;
  onClose: () => void;
}) {
  const { serverId, unit, record, busy, act } = props;
  const [tab, setTab] = useState<DetailTab>(props.initialTab);
  const [status, setStatus] = useState<string | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [following, setFollowing] = useState(false);
  const stream = useRef<{ id: string | null; stopped: boolean } | null>(null);
  const logView = useRef<HTMLDivElement>(null);
  const begin = useNewestOnly();

  const inspect = useCallback(() => {
    const newest = begin();
    processesApi.inspect(serverId, unit).then(
      (answer) => {
        if (!newest()) return;
        setStatus(answer.status);
        setLines(answer.logs.split("\n").filter((l) => l !== ""));
        setError(null);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [serverId, unit, begin]);
  useEffect(inspect, [inspect]);

  const stop = useCallback(() => {
    const current = stream.current;
    stream.current = null;
    if (!current) return;
    current.stopped = true;
    if (current.id) void processesApi.stopStream(current.id).catch(() => {});
  }, []);
  useEffect(() => stop, [stop]);

  useEffect(() => {
    const el = logView.current;
    if (following && el) el.scrollTop = el.scrollHeight;
  }, [lines, following]);

  const follow = (on: boolean) => {
    if (!on) {
      stop();
      setFollowing(false);
      return;
    }
    setFollowing(true);
    const handle = { id: null as string | null, stopped: false };
    stream.current = handle;
    const channel = new Channel<LinesEvent>((message) => {
      if (handle.stopped) return;
      if (message.event === "lines") setLines((l) => appendLines(l, message.data as string[]));
      else {
        handle.stopped = true;
        if (stream.current === handle) stream.current = null;
        setFollowing(false);
      }
    });
    processesApi.follow(serverId, unit, channel).then(
      (id) => {
        handle.id = id;
        if (handle.stopped) void processesApi.stopStream(id).catch(() => {});
      },
      (reason) => {
        handle.stopped = true;
        if (stream.current === handle) stream.current = null;
        setFollowing(false);
        toast(errorText(reason), "error");
      },
    );
  };

  const name = unitName(unit);
  const up = record ? isUp(record) : false;
  const dot = record && (isRunning(record) ? "dot dot-ok" : isFailed(record) ? "dot dot-error" : null);
  return (
    <Modal
      title={name}
      width={860}
      className="service-detail"
      onClose={props.onClose}
      titleExtra={
        record && (
          <span className="service-detail-state">
            {dot && <span className={dot} />}
            <span className="muted small">{record.sub ? `${record.active} (${record.sub})` : record.active}</span>
          </span>
        )
      }
      headActions={
        <span className="row">
          <span className="segmented" role="radiogroup" aria-label="Service detail">
            <button role="radio" aria-checked={tab === "status"} className={tab === "status" ? "on" : ""} onClick={() => setTab("status")}>
              Status
            </button>
            <button role="radio" aria-checked={tab === "logs"} className={tab === "logs" ? "on" : ""} onClick={() => setTab("logs")}>
              Logs
            </button>
          </span>
          {tab === "logs" && (
            <label className="row">
              <input type="checkbox" checked={following} onChange={(e) => follow(e.target.checked)} />
              {following && <span className="dot dot-ok dot-pulse" />} Follow live
            </label>
          )}
          <button className="icon-button" title="Reload" aria-label="Reload" onClick={inspect}>
            <Icon name="refresh" />
          </button>
        </span>
      }
      footer={
        record && (
          <>
            {up ? (
              <>
                <button className="button" disabled={busy} onClick={() => act(unit, record.name, "reload")}>
                  Reload
                </button>
                <button className="button" disabled={busy} onClick={() => act(unit, record.name, "stop")}>
                  Stop
                </button>
              </>
            ) : (
              <button className="button" disabled={busy} onClick={() => act(unit, record.name, "start")}>
                Start
              </button>
            )}
            <button className={isFailed(record) ? "button primary" : "button"} disabled={busy} onClick={() => act(unit, record.name, "restart")}>
              {busy && <Spinner />} Restart
            </button>
          </>
        )
      }
    >
      {error && <ErrorBox>{error}</ErrorBox>}
      {status === null ? (
        !error && <Spinner />
      ) : tab === "status" ? (
        <pre className="mono service-text selectable">{status}</pre>
      ) : (
        <div className="mono service-text selectable service-log" ref={logView}>
          {lines.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
    </Modal>
  );
}
