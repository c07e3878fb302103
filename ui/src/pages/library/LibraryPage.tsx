// The server library: every saved server as a card or a table row.
import { useEffect, useState } from "react";
import type { Server } from "../../api/servers";
import { ServerBadge } from "../../frame/badge";
import { Icon, Spinner } from "../../frame/icons";
import { ConnDot } from "../../frame/Workspace";
import { fleetStore, startFleetSnapshots } from "../../state/connection";
import { openServer, showFailedServices } from "../../state/navigation";
import { openServerForm } from "../../state/server_form";
import { groupColor, groupIcon } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { connOf, viewStore, type ConnState, type Live } from "../../state/view";
import { FAVORITES, fleetTiles, groupChips, memoryTotalGb, rowFacts, sortRows, visibleServers, type RowFacts, type SortColumn } from "./library_view";
import { ServerMenu } from "./ServerMenu";
import { Sparkline } from "./Sparkline";


function readLayout(): "grid" | "list" {
  try {
    return localStorage.getItem("library.layout") === "list" ? "list" : "grid";
  } catch {
    return "grid";
  }
}

function GroupBadge({ name }: { name: string }) {
  return (
    <span className="group-badge" style={{ color: groupColor(name) }}>
      <Icon name={groupIcon(name)} size={12} />
      {name}
    </span>
  );
}

function ConnectButton({ server, conn }: { server: Server; conn: ConnState }) {
  if (conn.state === "connected")
    return (
      <button className="button small success" onClick={() => openServer(server.id)}>
        Connected
      </button>
    );
  if (conn.state === "connecting")
    return (
      <button className="button small" disabled>
        <Spinner size={11} />
        Connecting
      </button>
    );
  return (
    <button className="button small primary" onClick={() => openServer(server.id)}>
      Connect
    </button>
  );
}

function Card({ facts, conn, live }: { facts: RowFacts; conn: ConnState; live: Live | undefined }) {
  const { server } = facts;
  const failed = (useStore(fleetStore).snapshots[server.id]?.failedUnits ?? 0) > 0;
  const cores = live?.metrics?.cores ?? server.metrics.cpuCores ?? 0;
  const memGb = memoryTotalGb(server, live);
  return (
    <div className="card server-card" onDoubleClick={() => openServer(server.id)}>
      <div className="card-top">
        <ConnDot conn={conn} attention={!!facts.attention} />
        <ServerBadge server={server} size={28} />
        <div className="grow card-title">
          <b>{server.name}</b>
          <span className="mono small muted">
            {server.username}@{server.host}
            {server.port !== 22 ? `:${server.port}` : ""}
            {server.jumpHost ? ` via ${server.jumpHost}` : ""}
          </span>
        </div>
        {server.isFavorite && <Icon name="star" size={14} className="star" />}
        <ServerMenu server={server} conn={conn} />
      </div>
      <div className="card-facts small">
        <span>{server.osName || "Unknown OS"}</span>
        <span>{cores} Cores</span>
        <span>{memGb.toFixed(1)} GB RAM</span>
        {facts.disk !== null && <span className={facts.disk >= 85 ? "warn-text" : ""}>{Math.round(facts.disk)}% disk</span>}
      </div>
      {facts.attention && (
        <div className="small warn-text">
          Attention:{" "}
          {failed ? (
            <button className="link" title="Show the failed services" onClick={() => showFailedServices(server.id)}>
              {facts.attention}
            </button>
          ) : (
            facts.attention
          )}
        </div>
      )}
      <div className="card-curves">
        <div>
          <span className="small muted">CPU: {facts.cpu !== null ? `${Math.round(facts.cpu)}%` : "–"}</span>
          <Sparkline values={live?.cpu ?? []} label="CPU" />
        </div>
        <div>
          <span className="small muted">RAM: {facts.ram !== null ? `${Math.round(facts.ram)}%` : "–"}</span>
          <Sparkline values={live?.mem ?? []} label="RAM" />
        </div>
      </div>
      <div className="card-foot">
        <GroupBadge name={server.group} />
        {server.tags.slice(0, 3).map((t) => (
          <span key={t} className="tag small">
            #{t}
          </span>
        ))}
        <span className="grow" />
        <button className="icon-button" title="Edit" aria-label={`Edit ${server.name}`} onClick={() => openServerForm(server)}>
          <Icon name="edit" size={14} />
        </button>
        <ConnectButton server={server} conn={conn} />
      </div>
    </div>
  );
}

function Table({ rows, conns }: { rows: RowFacts[]; conns: Record<string, ConnState> }) {
  const [sort, setSort] = useState<{ column: SortColumn; reversed: boolean } | null>(null);
  const sorted = sort ? sortRows(rows, sort.column, sort.reversed) : rows;
  const header = (label: string, column?: SortColumn) => {
    if (!column) return <th>{label}</th>;
    const on = sort?.column === column;
    const rising = column === "name" || column === "group" || column === "status";
    const arrow = on ? ((rising !== sort.reversed) ? " ↑" : " ↓") : "";
    return (
      <th className="sortable" onClick={() => setSort(on ? { column, reversed: !sort.reversed } : { column, reversed: false })}>
        {label}
        {arrow}
      </th>
    );
  };
  const percent = (v: number | null) => (v === null ? "–" : `${Math.round(v)}%`);
  return (
    <div className="card table-card">
      <table className="grid" data-cols="library">
        <thead>
          <tr>
            {header("Name", "name")}
            {header("Address")}
            {header("Group", "group")}
            {header("OS")}
            {header("CPU", "cpu")}
            {header("RAM", "ram")}
            {header("Disk", "disk")}
            {header("Status", "status")}
            <th />
          </tr>
        </thead>
        <tbody>
          {sorted.map((r) => (
            <tr key={r.server.id} onDoubleClick={(e) => !(e.target as Element).closest(".actions") && openServer(r.server.id)}>
              <td>
                <span className="row">
                  <ServerBadge server={r.server} size={18} />
                  <b>{r.server.name}</b>
                  {r.server.isFavorite && <Icon name="star" size={12} className="star" />}
                </span>
              </td>
              <td className="mono small">
                {r.server.username}@{r.server.host}
                {r.server.port !== 22 ? `:${r.server.port}` : ""}
              </td>
              <td>
                <GroupBadge name={r.server.group} />
              </td>
              <td className="small">{r.server.osName || "Unknown OS"}</td>
              <td>{percent(r.cpu)}</td>
              <td>{percent(r.ram)}</td>
              <td className={r.disk !== null && r.disk >= 85 ? "warn-text" : ""}>{percent(r.disk)}</td>
              <td
                className={r.status === "Attention" ? "warn-text" : r.status === "Unreachable" ? "danger-text" : r.status === "Connected" ? "success-text" : "muted"}
                title={r.attention ?? undefined}
              >
                {r.status}
              </td>
              <td className="actions">
                <span className="row">
                  <ConnectButton server={r.server} conn={conns[r.server.id] ?? { state: "idle" }} />
                  <ServerMenu server={r.server} conn={conns[r.server.id] ?? { state: "idle" }} />
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function LibraryPage() {
  const view = useStore(viewStore);
  const { snapshots } = useStore(fleetStore);
  const [filter, setFilter] = useState("");
  const [chip, setChip] = useState<string | null>(null);
  const [layout, setLayout] = useState(readLayout);
  useEffect(() => startFleetSnapshots(), []);
  const chips = groupChips(view.servers);
  const activeChip = chip !== null && chips.includes(chip) ? chip : null;
  const shown = visibleServers(view.servers, activeChip, filter);
  const rows = shown.map((s) => rowFacts(s, connOf(view, s.id), view.live[s.id], snapshots));
  const tiles = fleetTiles(view.servers, view.conns, snapshots);
  const chooseLayout = (next: "grid" | "list") => {
    setLayout(next);
    try {
      localStorage.setItem("library.layout", next);
    } catch {
      // The choice lasts for this run only.
    }
  };
  return (
    <div className="library">
      <div className="library-head">
        <div className="grow">
          <h1>Servers</h1>
          <p className="muted small">
            {view.servers.length} saved, {tiles.connected} open. Double-click a server to connect.
          </p>
        </div>
        <label className="search-field">
          <Icon name="search" size={14} />
          <input value={filter} placeholder="Filter by name, host, group or tag" onChange={(e) => setFilter(e.target.value)} />
        </label>
        <div className="segmented" role="radiogroup" aria-label="Layout">
          <button role="radio" aria-checked={layout === "grid"} aria-label="Grid" className={layout === "grid" ? "on" : ""} onClick={() => chooseLayout("grid")}>
            <Icon name="grid" size={14} />
          </button>
          <button role="radio" aria-checked={layout === "list"} aria-label="List" className={layout === "list" ? "on" : ""} onClick={() => chooseLayout("list")}>
            <Icon name="list" size={14} />
          </button>
        </div>
        <button className="button primary" onClick={() => openServerForm(null)}>
          <Icon name="add" size={14} />
          Add Server
        </button>
      </div>
      {tiles.connected > 0 && (
        <div className="tiles">
          <div className="tile">
            <b>
              {tiles.connected} of {tiles.total}
            </b>
            <span className="muted small">connected</span>
          </div>
          <div className={`tile ${tiles.attention > 0 ? "tile-warn" : ""}`}>
            <b>{tiles.attention}</b>
            <span className="muted small">{tiles.unreachable > 0 ? `need attention (${tiles.unreachable} unreachable)` : "need attention"}</span>
          </div>
          <div className="tile">
            <b>{tiles.averageCpu}</b>
            <span className="muted small">average CPU</span>
          </div>
          <div className="tile">
            <b>{tiles.network}</b>
            <span className="muted small">network, all servers</span>
          </div>
        </div>
      )}
      {view.servers.length > 0 && (
        <div className="chips">
          <button className={`chip ${activeChip === null ? "on" : ""}`} onClick={() => setChip(null)}>
            All Servers
          </button>
          {chips.map((c) => (
            <button key={c} className={`chip ${activeChip === c ? "on" : ""}`} onClick={() => setChip(c)}>
              {c === FAVORITES ? (
                <>
                  <Icon name="star" size={12} /> Favorites
                </>
              ) : (
                <>
                  <Icon name={groupIcon(c)} size={12} /> {c}
                </>
              )}
            </button>
          ))}
        </div>
      )}
      {view.servers.length === 0 ? (
        <div className="empty-state">
          <Icon name="servers" size={30} className="muted" />
          <h2>No servers yet</h2>
          <p className="muted">Add a Linux server you can reach over SSH. Nothing needs to be installed on it.</p>
          <button className="button primary" onClick={() => openServerForm(null)}>
            Add Server
          </button>
        </div>
      ) : shown.length === 0 ? (
        <p className="muted empty-line">{filter ? `No server matches “${filter}”.` : "No servers here."}</p>
      ) : layout === "list" ? (
        <Table rows={rows} conns={view.conns} />
      ) : (
        <div className="card-grid">
          {rows.map((r) => (
            <Card key={r.server.id} facts={r} conn={connOf(view, r.server.id)} live={view.live[r.server.id]} />
          ))}
        </div>
      )}
    </div>
  );
}
