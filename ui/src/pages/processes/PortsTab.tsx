// The Listening ports tab: sockets that accept connections, who owns them and where they reach.
import { useCallback, useMemo, useState } from "react";
import { shellApi } from "../../api/app";
import { processesApi, type ListeningPort, type PortOwner, type PortsReply, type ProcessSignal } from "../../api/processes";
import type { Server } from "../../api/servers";
import { ErrorBox, InfoBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { usePolled } from "./polling";
import { copiedAddress, filterPorts, nextPortSort, portsSummary, protoText, sortPorts, unitName, type PortSortKey, type Sort } from "./process_rules";
import { useSignalFlow } from "./signal_flow";

const headers: [string, PortSortKey | null][] = [
  ["Port", "port"],
  ["Protocol", "proto"],
  ["Address", "address"],
  ["Reachable from", null],
  ["Process", "process"],
  ["Service", null],
];

export function PortsTab(props: { server: Server; active: boolean; onShowProcess: (pid: number) => void }) {
  const { server, active } = props;
  const read = useCallback(() => processesApi.ports(server.id), [server.id]);
  const { data: reply, error, fetchNow } = usePolled<PortsReply>(read, 10_000, active, false);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<Sort<PortSortKey>>({ key: "port", desc: false });
  const [installing, setInstalling] = useState(false);
  const signals = useSignalFlow(server.id, server.username, fetchNow);

  const ports = reply?.kind === "ports" ? reply.ports : [];
  const shown = useMemo(() => sortPorts(filterPorts(ports, filter), sort), [ports, filter, sort]);

  const install = () => {
    setInstalling(true);
    processesApi
      .installSs(server.id)
      .then(
        () => {
          toast("iproute2 installed", "ok");
          fetchNow();
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => setInstalling(false));
  };

  // The signal confirmation needs the process's own record, read fresh.
  const signalOwner = (owner: PortOwner, signal: ProcessSignal) => {
    processesApi.list(server.id).then(
      (list) => {
        const found = list.procs.find((p) => p.pid === owner.pid);
        if (found) signals.ask(found, signal, list.protected);
        else toast(`${owner.name} (PID ${owner.pid}) is no longer running`);
      },
      (reason) => toast(errorText(reason), "error"),
    );
  };

  if (reply?.kind === "noSs")
    return (
      <div className="empty-state">
        <h2>The ss tool is missing</h2>
        <p className="muted">Listing ports needs ss from the iproute2 package.</p>
        <button className="button primary" disabled={installing} onClick={install}>
          {installing && <Spinner />} Install iproute2
        </button>
      </div>
    );

  return (
    <div className="procs-tab">
      <div className="row procs-bar">
        <label className="search-field">
          <Icon name="search" size={14} />
          <input value={filter} placeholder="Filter ports" aria-label="Filter ports" onChange={(e) => setFilter(e.target.value)} />
        </label>
        <span className="muted small grow">{reply && portsSummary(ports)}</span>
        <button className="button" onClick={fetchNow}>
          <Icon name="refresh" size={14} /> Refresh now
        </button>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      {reply?.kind === "ports" && reply.limited && <InfoBox>Without sudo, only your own processes can be named. Sockets of other users show no owner.</InfoBox>}
      {!reply ? (
        !error && <Spinner />
      ) : shown.length === 0 ? (
        <p className="muted">No listening socket matches.</p>
      ) : (
        <div className="card table-card">
          <table className="grid" data-cols="ports">
            <thead>
              <tr>
                {headers.map(([title, key]) => (
                  <th key={title} className={key ? "sortable" : undefined} onClick={key ? () => setSort((s) => nextPortSort(s, key)) : undefined}>
                    {title}
                    {key && sort.key === key ? (sort.desc ? " ↓" : " ↑") : ""}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((p) => (
                <PortRow key={p.id} p={p} onShowProcess={props.onShowProcess} onSignal={signalOwner} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {signals.dialog}
    </div>
  );
}

function PortRow({ p, onShowProcess, onSignal }: { p: ListeningPort; onShowProcess: (pid: number) => void; onSignal: (o: PortOwner, s: ProcessSignal) => void }) {
  const copy = () =>
    void shellApi.copyText(copiedAddress(p)).then(
      () => toast("Address copied"),
      (reason) => toast(errorText(reason), "error"),
    );
  return (
    <tr>
      <td>
        <strong>{p.port}</strong>
      </td>
      <td className="nowrap">{protoText(p)}</td>
      <td className="mono nowrap">
        {p.address}
        {p.interface && `%${p.interface}`}
        <button className="icon-button procs-copy" title="Copy address" aria-label="Copy address" onClick={copy}>
          <Icon name="copy" size={13} />
        </button>
      </td>
      <td>
        {p.exposure === "everywhere" ? (
          <span className="text-badge warn-text">Everywhere</span>
        ) : p.exposure === "localhost" ? (
          <span className="text-badge success-text">This server only</span>
        ) : (
          <span className="text-badge">One address</span>
        )}
      </td>
      <td>
        {p.owners.length === 0 ? (
          <span className="muted">unknown</span>
        ) : (
          <span className="chips">
            {p.owners.map((o) => (
              <Menu
                key={o.pid}
                align="left"
                items={[
                  { label: "Show process details", onSelect: () => onShowProcess(o.pid) },
                  { label: "Stop gracefully (TERM)", onSelect: () => onSignal(o, "TERM") },
                  { label: "Force kill (KILL)", onSelect: () => onSignal(o, "KILL"), danger: true },
                ]}
                button={(toggle) => (
                  <button className="chip small" title={`Actions for ${o.name} (PID ${o.pid})`} aria-label={`Actions for ${o.name} (PID ${o.pid})`} onClick={toggle}>
                    {o.name} <span className="muted">{o.pid}</span>
                  </button>
                )}
              />
            ))}
          </span>
        )}
      </td>
      <td>{unitName(p.unit)}</td>
    </tr>
  );
}
