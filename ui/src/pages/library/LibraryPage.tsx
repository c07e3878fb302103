// The server library: every saved server as a card or a table row. Only the cards and rows in
// view are drawn, so that a library of thousands costs about what a screenful does.
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { SnapshotFacts } from "../../api/fleet";
import type { Server } from "../../api/servers";
import { ServerBadge } from "../../frame/badge";
import { Icon, Spinner } from "../../frame/icons";
import { ConnDot } from "../../frame/Workspace";
import { fleetStore, startFleetSnapshots } from "../../state/connection";
import { openServer, showFailedServices } from "../../state/navigation";
import { openServerForm } from "../../state/server_form";
import { attentionText, groupColor, groupIcon } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { viewStore, type ConnState, type Live } from "../../state/view";
import {
  FAVORITES,
  attentionLabel,
  filterIndex,
  fleetTiles,
  groupChips,
  libraryIndex,
  rowFacts,
  sortRows,
  systemFacts,
  type RowFacts,
  type SortColumn,
} from "./library_view";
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
      <span className="group-name">{name}</span>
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

const IDLE: ConnState = { state: "idle" };

// Card sizes, fixed so that the grid knows each row's height without drawing it: a row is taller
// by the attention line when one of its cards has one.
const CARD_MIN_WIDTH = 300;
const CARD_GAP = 12;
const CARD_HEIGHT = 178;
const ATTENTION_HEIGHT = 26;

interface CardProps {
  server: Server;
  conn: ConnState;
  live: Live | undefined;
  snapshot: SnapshotFacts | undefined;
  top: number;
  left: number;
  width: number;
  height: number;
}

// Drawn again only when its own server, connection, readings or place change.
const Card = memo(function Card({ server, conn, live, snapshot, top, left, width, height }: CardProps) {
  const facts = rowFacts(server, conn, live, snapshot);
  const system = systemFacts(server, conn, live);
  const failed = (snapshot?.failedUnits ?? 0) > 0;
  return (
    <div className="card server-card" style={{ top, left, width, height }} onDoubleClick={() => openServer(server.id)}>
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
        <span className={server.osName ? "card-os" : "card-os muted"}>{system.os}</span>
        {system.cores !== null && <span>{system.cores} Cores</span>}
        {system.memoryGb !== null && <span>{system.memoryGb.toFixed(1)} GB RAM</span>}
        {facts.disk !== null && <span className={facts.disk >= 85 ? "warn-text" : ""}>{Math.round(facts.disk)}% disk</span>}
      </div>
      {facts.attention && (
        <div className="small warn-text card-attention">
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
          <Sparkline values={live?.cpu ?? NO_SAMPLES} label="CPU" />
        </div>
        <div>
          <span className="small muted">RAM: {facts.ram !== null ? `${Math.round(facts.ram)}%` : "–"}</span>
          <Sparkline values={live?.mem ?? NO_SAMPLES} label="RAM" />
        </div>
      </div>
      <div className="card-foot">
        <span className="card-labels" title={[server.group, ...server.tags.map((t) => `#${t}`)].join(" ")}>
          <GroupBadge name={server.group} />
          {server.tags.slice(0, 3).map((t) => (
            <span key={t} className="tag small">
              #{t}
            </span>
          ))}
        </span>
        <button className="icon-button" title="Edit" aria-label={`Edit ${server.name}`} onClick={() => openServerForm(server)}>
          <Icon name="edit" size={14} />
        </button>
        <ConnectButton server={server} conn={conn} />
      </div>
    </div>
  );
});

const NO_SAMPLES: number[] = [];

interface ListProps {
  servers: Server[];
  conns: Record<string, ConnState>;
  live: Record<string, Live>;
  snapshots: Record<string, SnapshotFacts>;
}

// The width that the cards share, kept current as the window changes size.
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const read = () => setWidth(element.clientWidth);
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

// Cards in rows of as many as fit; only the rows in view (and a few around them) are drawn. Each
// card is keyed by its server, so that one that stays in view keeps its focus and open menu when
// the filter or the window's width moves it.
function CardGrid({ servers, conns, live, snapshots }: ListProps) {
  const box = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const width = useWidth(inner);
  const columns = Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN_WIDTH + CARD_GAP)));
  const cardWidth = Math.max(0, (width - CARD_GAP * (columns - 1)) / columns);
  const tallRows = useMemo(() => {
    // Only a connected server has an attention line; most of the time none has, and the list
    // need not be walked.
    const attention = new Set(
      Object.entries(conns)
        .filter(([id, conn]) => conn.state === "connected" && attentionText(snapshots[id]))
        .map(([id]) => id),
    );
    const rows: number[] = [];
    if (attention.size > 0)
      servers.forEach((s, i) => {
        const row = Math.floor(i / columns);
        if (rows[rows.length - 1] !== row && attention.has(s.id)) rows.push(row);
      });
    return rows.join(",");
  }, [servers, conns, snapshots, columns]);
  const tall = useMemo(() => new Set(tallRows ? tallRows.split(",").map(Number) : []), [tallRows]);
  const virtualizer = useVirtualizer({
    count: Math.ceil(servers.length / columns),
    getScrollElement: () => box.current,
    estimateSize: (row) => (tall.has(row) ? CARD_HEIGHT + ATTENTION_HEIGHT : CARD_HEIGHT) + CARD_GAP,
    overscan: 2,
  });
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, tall]);
  return (
    <div className="library-list" ref={box}>
      <div className="card-grid" ref={inner} style={{ height: Math.max(0, virtualizer.getTotalSize() - CARD_GAP) }}>
        {virtualizer.getVirtualItems().flatMap((row) =>
          servers.slice(row.index * columns, (row.index + 1) * columns).map((server, column) => (
            <Card
              key={server.id}
              server={server}
              conn={conns[server.id] ?? IDLE}
              live={live[server.id]}
              snapshot={snapshots[server.id]}
              top={row.start}
              left={column * (cardWidth + CARD_GAP)}
              width={cardWidth}
              height={row.size - CARD_GAP}
            />
          )),
        )}
      </div>
    </div>
  );
}

// A first guess only: each drawn row is measured, so that the spacers stand for the true height.
const TABLE_ROW_HEIGHT = 43;

interface RowProps {
  server: Server;
  conn: ConnState;
  live: Live | undefined;
  snapshot: SnapshotFacts | undefined;
  index: number;
  // Worked out already when the table is sorted.
  sorted?: RowFacts;
  measure: (row: HTMLTableRowElement | null) => void;
}

const TableRow = memo(function TableRow({ server, conn, live, snapshot, index, sorted, measure }: RowProps) {
  const facts = sorted ?? rowFacts(server, conn, live, snapshot);
  const percent = (v: number | null) => (v === null ? "–" : `${Math.round(v)}%`);
  const tone =
    facts.status === "Attention" ? "warn-text" : facts.status === "Connected" ? "success-text" : conn.state === "error" ? "danger-text" : "muted";
  return (
    <tr data-index={index} ref={measure} onDoubleClick={(e) => !(e.target as Element).closest(".actions") && openServer(server.id)}>
      <td>
        <span className="row">
          <ServerBadge server={server} size={18} />
          <b className="cell-text">{server.name}</b>
          {server.isFavorite && <Icon name="star" size={12} className="star" />}
        </span>
      </td>
      <td className="mono small">
        {server.username}@{server.host}
        {server.port !== 22 ? `:${server.port}` : ""}
      </td>
      <td>
        <GroupBadge name={server.group} />
      </td>
      <td className={server.osName ? "small" : "small muted"}>{systemFacts(server, conn, undefined).os}</td>
      <td>{percent(facts.cpu)}</td>
      <td>{percent(facts.ram)}</td>
      <td className={facts.disk !== null && facts.disk >= 85 ? "warn-text" : ""}>{percent(facts.disk)}</td>
      <td className={tone} title={facts.attention ?? (conn.state === "error" ? conn.error.message : undefined)}>
        {facts.status}
      </td>
      <td className="actions">
        <span className="row">
          <ConnectButton server={server} conn={conn} />
          <ServerMenu server={server} conn={conn} />
        </span>
      </td>
    </tr>
  );
});

// The table draws the rows in view between two spacer rows that stand for the others. Sorting
// needs every row's figures; without a sort only the drawn rows work theirs out.
function Table({ servers, conns, live, snapshots }: ListProps) {
  const [sort, setSort] = useState<{ column: SortColumn; reversed: boolean } | null>(null);
  const sorted = useMemo(
    () =>
      sort ? sortRows(servers.map((s) => rowFacts(s, conns[s.id] ?? IDLE, live[s.id], snapshots[s.id])), sort.column, sort.reversed) : null,
    [servers, conns, live, snapshots, sort],
  );
  const box = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: servers.length,
    getScrollElement: () => box.current,
    estimateSize: () => TABLE_ROW_HEIGHT,
    overscan: 10,
  });
  const items = virtualizer.getVirtualItems();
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
  const before = items.length ? items[0].start : 0;
  const after = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <div className="library-list" ref={box}>
      <div className="card table-card">
        <table className="grid library-table" data-cols="library">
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
            {before > 0 && <tr className="spacer" style={{ height: before }} aria-hidden="true" />}
            {items.map((item) => {
              const server = sorted ? sorted[item.index].server : servers[item.index];
              return (
                <TableRow
                  key={server.id}
                  server={server}
                  conn={conns[server.id] ?? IDLE}
                  live={live[server.id]}
                  snapshot={snapshots[server.id]}
                  index={item.index}
                  sorted={sorted?.[item.index]}
                  measure={virtualizer.measureElement}
                />
              );
            })}
            {after > 0 && <tr className="spacer" style={{ height: after }} aria-hidden="true" />}
          </tbody>
        </table>
      </div>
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
  // The field shows each key at once; the list follows when the browser has time for it.
  const listFilter = useDeferredValue(filter);
  const index = useMemo(() => libraryIndex(view.servers), [view.servers]);
  const chips = useMemo(() => groupChips(view.servers), [view.servers]);
  const activeChip = chip !== null && chips.includes(chip) ? chip : null;
  const shown = useMemo(() => filterIndex(index, activeChip, listFilter), [index, activeChip, listFilter]);
  const tiles = useMemo(() => fleetTiles(view.servers, view.conns, snapshots), [view.servers, view.conns, snapshots]);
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
            <span className="muted small">{attentionLabel(tiles.errors)}</span>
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
        <p className="muted empty-line">{listFilter ? `No server matches “${listFilter}”.` : "No servers here."}</p>
      ) : layout === "list" ? (
        <Table servers={shown} conns={view.conns} live={view.live} snapshots={snapshots} />
      ) : (
        <CardGrid servers={shown} conns={view.conns} live={view.live} snapshots={snapshots} />
      )}
    </div>
  );
}
