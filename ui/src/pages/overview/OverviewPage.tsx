// A server's overview: system facts, live metrics with curves, disks, service tiles and history.
import { useCallback, useEffect, useState } from "react";
import { fleetApi, type OverviewInfo, type OverviewServices } from "../../api/fleet";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { pm2Api } from "../../api/pm2";
import { errorText } from "../../ipc";
import { openServer } from "../../state/navigation";
import { usePm2Discovery } from "../../state/pm2_discovery";
import { useNewestOnly, useReadOnEvent } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { connOf, viewStore } from "../../state/view";
import { QuickSheets } from "../quick-actions/QuickActionsPage";
import { QuickGroup } from "../quick-actions/QuickRows";
import { useQuickPage, type QuickPage } from "../quick-actions/quick_page";
import { quickRows } from "../quick-actions/quick_rows";
import { powerBanner } from "../quick-actions/quick_view";
import "../quick-actions/quick.css";
import { Curve, HistoryChart } from "./Charts";
import {
  barLevel,
  diskPercent,
  durationShort,
  historyCaption,
  historyRanges,
  loggedInAs,
  percentText,
  pm2Tile,
  ratioPercent,
  serviceTiles,
  type ServiceTile,
} from "./overview_view";

function Bar({ value }: { value: number }) {
  const width = Math.max(0, Math.min(100, value));
  return (
    <div className={`bar ${barLevel(value)}`}>
      <span style={{ width: `${width}%` }} />
    </div>
  );
}

function Facts({ rows }: { rows: [string, string | null][] }) {
  return (
    <dl className="facts">
      {rows.map(([label, value]) =>
        value === null ? null : (
          <div key={label}>
            <dt>{label}</dt>
            <dd className="selectable">{value}</dd>
          </div>
        ),
      )}
    </dl>
  );
}

function usePm2Tile(id: string): ServiceTile | null {
  const [tile, setTile] = useState<ServiceTile | null>(null);
  const owner = usePm2Discovery(id).discovery?.defaultOwner ?? null;
  useEffect(() => {
    let live = true;
    setTile(null);
    if (owner)
      pm2Api
        .list(id, owner)
        .then((list) => live && setTile(pm2Tile(list.apps)))
        .catch(() => {});
    return () => {
      live = false;
    };
  }, [id, owner]);
  return tile;
}

function Tiles({ server }: { server: Server }) {
  const [services, setServices] = useState<OverviewServices | null>(null);
  const pm2 = usePm2Tile(server.id);
  useEffect(() => {
    let live = true;
    setServices(null);
    fleetApi
      .services(server.id)
      .then((s) => live && setServices(s))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [server.id]);
  if (!services) return null;
  const tiles = [...serviceTiles(services), ...(pm2 ? [pm2] : [])];
  return (
    <div className="service-tiles">
      {tiles.map((tile) => (
        <button key={tile.title} className="service-tile" title={`Open ${tile.title}`} onClick={() => openServer(server.id, tile.page, tile.devTab)}>
          <span className={`dot dot-${tile.state === "running" ? "ok" : tile.state === "stopped" ? "warn" : "muted"}`} />
          <span className="grow">
            <b>{tile.title}</b>
            <span className="muted small">{tile.detail}</span>
          </span>
          <Icon name="chevronRight" size={14} />
        </button>
      ))}
    </div>
  );
}

function History({ server }: { server: Server }) {
  const [range, setRange] = useState<number>(3600);
  const readHistory = useCallback(() => fleetApi.history(server.id, range), [server.id, range]);
  const points = useReadOnEvent(readHistory, "fleet-update") ?? [];
  const last = points[points.length - 1];
  const rate = (v: number | undefined) => `${formatSize(v ?? 0)}/s`;
  return (
    <section className="card overview-card">
      <div className="card-head">
        <h3>History</h3>
        <span className="muted small grow">{historyCaption(points)}</span>
        <div className="segmented" role="radiogroup" aria-label="Range">
          {historyRanges.map((r) => (
            <button key={r.range} role="radio" aria-checked={range === r.range} className={range === r.range ? "on" : ""} onClick={() => setRange(r.range)}>
              {r.label}
            </button>
          ))}
        </div>
      </div>
      <div className="history-grid">
        <HistoryChart
          title="CPU & memory"
          caption={`CPU ${Math.round(last?.cpu ?? 0)}% · memory ${Math.round(last?.mem ?? 0)}%`}
          points={points}
          range={range}
          percent
          series={[
            { name: "CPU", key: "cpu", className: "series-a" },
            { name: "Memory", key: "mem", className: "series-b" },
          ]}
        />
        <HistoryChart
          title="Network"
          caption={`${rate(last?.rx)} in · ${rate(last?.tx)} out`}
          points={points}
          range={range}
          series={[
            { name: "In", key: "rx", className: "series-a" },
            { name: "Out", key: "tx", className: "series-b" },
          ]}
        />
        <HistoryChart
          title="Disk I/O"
          caption={`${rate(last?.read)} read · ${rate(last?.write)} write`}
          points={points}
          range={range}
          series={[
            { name: "Read", key: "read", className: "series-a" },
            { name: "Write", key: "write", className: "series-b" },
          ]}
        />
        <HistoryChart title="Root disk" caption={`${Math.round(last?.disk ?? 0)}% used`} points={points} range={range} percent series={[{ name: "Disk", key: "disk", className: "series-a" }]} />
      </div>
    </section>
  );
}

function PowerBanner({ quick }: { quick: QuickPage }) {
  const banner = powerBanner(quick.state, quick.rebootWatch);
  if (!banner) return null;
  return (
    <div className="info-box qa-banner" role="status">
      <span className="grow">{banner.text}</span>
      <button className="button small" onClick={() => quick.openSheet("power")}>
        {banner.button}
      </button>
    </div>
  );
}

function SecurityHealth({ quick, server }: { quick: QuickPage; server: Server }) {
  const rows = quickRows(quick);
  return (
    <div className="overview-health">
      <QuickGroup
        title="Security and health"
        rows={[rows.updates, rows.autoUpdates, rows.power, rows.fail2ban, rows.sshPort, rows.sshLogin, rows.cleanup, rows.swap]}
      />
      <button className="button small" onClick={() => openServer(server.id, "quickActions")}>
        All quick actions
        <Icon name="chevronRight" size={14} />
      </button>
    </div>
  );
}

export function OverviewPage({ server }: { server: Server }) {
  const view = useStore(viewStore);
  const conn = connOf(view, server.id);
  const live = view.live[server.id];
  const metrics = live?.metrics;
  const [info, setInfo] = useState<OverviewInfo | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const quick = useQuickPage(server, { publicIp: false });
  // The timer and the Refresh button both read the facts: the newest answer is the one shown.
  const newestInfo = useNewestOnly();

  const loadInfo = useCallback(() => {
    const newest = newestInfo();
    return fleetApi
      .info(server.id)
      .then((answer) => {
        if (!newest()) return;
        setInfo(answer);
        setInfoError(null);
      })
      .catch((reason) => newest() && setInfoError(errorText(reason)));
  }, [server.id, newestInfo]);
  useEffect(() => {
    setInfo(null);
    setInfoError(null);
    void loadInfo();
    const timer = setInterval(() => void loadInfo(), 30000);
    return () => clearInterval(timer);
  }, [loadInfo]);

  const refresh = async () => {
    setRefreshing(true);
    try {
      const answer = await fleetApi.metrics(server.id);
      const memPercent = ratioPercent(answer.memUsed, answer.memTotal);
      viewStore.set((s) => {
        const prior = s.live[server.id] ?? { cpu: [], mem: [] };
        return {
          live: {
            ...s.live,
            [server.id]: {
              metrics: answer,
              cpu: typeof answer.cpuPercent === "number" ? [...prior.cpu, answer.cpuPercent].slice(-45) : prior.cpu,
              mem: [...prior.mem, memPercent].slice(-45),
            },
          },
        };
      });
      void loadInfo();
    } catch (reason) {
      viewStore.set((s) => ({ live: { ...s.live, [server.id]: { ...(s.live[server.id] ?? { cpu: [], mem: [] }), error: errorText(reason) } } }));
    } finally {
      setRefreshing(false);
    }
  };

  const memPercent = metrics ? ratioPercent(metrics.memUsed, metrics.memTotal) : 0;
  const swapPercent = metrics ? ratioPercent(metrics.swapUsed, metrics.swapTotal) : 0;
  const sudoMode = conn.state === "connected" ? conn.sudoMode : undefined;
  return (
    <div className="page overview">
      <div className="page-head">
        <h1>Overview</h1>
        <span className="muted grow">{info ? `${info.os}, kernel ${info.kernel}` : (server.osName ?? "")}</span>
        <button className="button" onClick={() => void refresh()} disabled={refreshing}>
          {refreshing ? <Spinner /> : <Icon name="refresh" />}
          Refresh
        </button>
      </div>
      {live?.error && <ErrorBox>{live.error}</ErrorBox>}
      <PowerBanner quick={quick} />
      <div className="metric-cards">
        <section className="card metric-card">
          <div className="metric-head">
            <span>CPU</span>
            <b>{percentText(metrics?.cpuPercent)}</b>
          </div>
          <Curve values={live?.cpu ?? []} label="CPU history" />
          <Bar value={metrics?.cpuPercent ?? 0} />
          <span className="muted small">
            {metrics ? `${metrics.cores} cores, load ${[metrics.load1, metrics.load5, metrics.load15].map((l) => l.toFixed(2)).join(" ")}` : "…"}
          </span>
        </section>
        <section className="card metric-card">
          <div className="metric-head">
            <span>Memory</span>
            <b>{metrics ? percentText(memPercent) : "–"}</b>
          </div>
          <Curve values={live?.mem ?? []} label="Memory history" />
          <Bar value={memPercent} />
          <span className="muted small">{metrics ? `${formatSize(metrics.memUsed)} of ${formatSize(metrics.memTotal)}` : "…"}</span>
        </section>
        <section className="card metric-card">
          <div className="metric-head">
            <span>Swap</span>
            <b>{metrics ? percentText(swapPercent) : "–"}</b>
          </div>
          <Bar value={swapPercent} />
          <span className="muted small">{!metrics ? "…" : metrics.swapTotal === 0 ? "No swap" : `${formatSize(metrics.swapUsed)} of ${formatSize(metrics.swapTotal)}`}</span>
        </section>
        <section className="card metric-card">
          <div className="metric-head">
            <span>Uptime</span>
            <b>{metrics ? durationShort(metrics.uptime) : "–"}</b>
          </div>
          <span className="muted small">{metrics ? `${metrics.processes} processes, ${metrics.sessions} sessions` : "…"}</span>
        </section>
      </div>
      <Tiles server={server} />
      <div className="overview-columns">
        <section className="card overview-card">
          <div className="card-head">
            <h3>System</h3>
          </div>
          {info ? (
            <Facts
              rows={[
                ["Hostname", info.hostname],
                ["Operating system", info.os],
                ["Kernel", info.kernel],
                ["Architecture", info.arch],
                ["Virtualisation", info.virt],
                ["Processor", `${info.cpuModel || "–"}${metrics ? ` (${metrics.cores} cores)` : ""}`],
                ["Package manager", info.packageManager || "–"],
                ["Init system", info.initSystem],
                ["Logged in as", loggedInAs(server.username, sudoMode)],
              ]}
            />
          ) : infoError ? (
            <ErrorBox>{infoError}</ErrorBox>
          ) : (
            <Spinner />
          )}
        </section>
        <section className="card overview-card">
          <div className="card-head">
            <h3>Network and time</h3>
          </div>
          {info && (
            <Facts
              rows={[
                ["Private IP", info.privateIps.length ? info.privateIps.join(", ") : "–"],
                ["SSH endpoint", `${server.host}:${server.port}`],
                ["Jump host", server.jumpHost ? server.jumpHost : null],
                ["Time zone", quick.state?.timezone || info.timezone || "–"],
                ["Server time", quick.state?.serverTime || info.serverTime],
              ]}
            />
          )}
        </section>
      </div>
      {metrics && metrics.disks.length > 0 && (
        <section className="card overview-card">
          <div className="card-head">
            <h3>Disks</h3>
          </div>
          <table className="grid">
            <thead>
              <tr>
                {["Mount point", "Device", "Usage", "Used", "Free", "Size"].map((h) => (
                  <th key={h}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {metrics.disks.map((disk) => {
                const used = diskPercent(disk);
                return (
                  <tr key={disk.device + disk.mount}>
                    <td className="mono">{disk.mount}</td>
                    <td>
                      {disk.device} ({disk.fsType})
                    </td>
                    <td className="usage-cell">
                      <Bar value={used} />
                      <span className="small">{Math.round(used)}%</span>
                    </td>
                    <td>{formatSize(disk.used)}</td>
                    <td>{formatSize(disk.free)}</td>
                    <td>{formatSize(disk.total)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </section>
      )}
      <SecurityHealth quick={quick} server={server} />
      <History server={server} />
      <QuickSheets page={quick} />
    </div>
  );
}
