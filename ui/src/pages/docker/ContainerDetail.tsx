// One container's detail view: overview from the inspection, logs read and followed, live
// figures from the list's poll, and the raw inspection.
import { useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { dockerApi, type ContainerInspection, type ContainerStats, type ContainerSummary, type LinesEvent } from "../../api/docker";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { Channel, errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { ContainerControls } from "./docker_types";
import { appendLogLines, dotClass, isActive, logTailChoices, pushSample, splitLog } from "./docker_view";

type DetailTab = "overview" | "logs" | "stats" | "inspect";

export function ContainerDetailView(props: {
  server: Server;
  container: ContainerSummary | null;
  stats: ContainerStats | null;
  controls: ContainerControls;
  // False while the page shows another tab: no log stream runs then.
  active: boolean;
  onBack: () => void;
}) {
  const { server, container, stats, controls, active, onBack } = props;
  const [tab, setTab] = useState<DetailTab>("logs");
  const [inspection, setInspection] = useState<ContainerInspection | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const newest = useNewestOnly();
  const cid = container?.id ?? "";
  const state = container?.state ?? "";
  const samples = useSamples(cid, stats);

  const readInspection = () => {
    if (!cid) return;
    const current = newest();
    dockerApi.inspect(server.id, cid).then(
      (reply) => {
        if (!current()) return;
        setInspection(reply);
        setInspectError(null);
      },
      (reason) => current() && setInspectError(errorText(reason)),
    );
  };
  useEffect(readInspection, [server.id, cid, state]);

  if (!container) {
    return (
      <div className="docker-detail">
        <p>Container no longer exists.</p>
        <button className="button" onClick={onBack}>
          Containers
        </button>
      </div>
    );
  }
  const activeNow = isActive(container.state);
  return (
    <div className="docker-detail">
      <div className="row docker-detail-head">
        <button className="button" onClick={onBack}>
          Containers
        </button>
        <span className={dotClass(container.state)} />
        <h2>{container.name}</h2>
        <span className="muted">{container.status}</span>
        <span className="spacer" />
        {controls.busy(container.id) ? (
          <Spinner />
        ) : (
          <>
            {container.state === "running" && (
              <button className="button" onClick={() => controls.openShell(container)}>
                Shell
              </button>
            )}
            {activeNow ? (
              <>
                <button className="button" onClick={() => controls.act(container, "restart")}>
                  Restart
                </button>
                <button className="button" onClick={() => controls.act(container, "stop")}>
                  Stop
                </button>
              </>
            ) : (
              <button className="button" onClick={() => controls.act(container, "start")}>
                Start
              </button>
            )}
            <button className="button" onClick={() => controls.update(container)}>
              Update
            </button>
          </>
        )}
      </div>
      <div className="segmented" role="tablist" aria-label="Container">
        {(
          [
            ["overview", "Overview"],
            ["logs", "Logs"],
            ["stats", "Stats"],
            ["inspect", "Inspect"],
          ] as [DetailTab, string][]
        ).map(([value, title]) => (
          <button key={value} role="tab" aria-selected={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
            {title}
          </button>
        ))}
      </div>
      {tab === "overview" && <Overview container={container} inspection={inspection} error={inspectError} />}
      {tab === "logs" && <LogsTab server={server} container={container} active={active} />}
      {tab === "stats" && <StatsTab container={container} stats={stats} samples={samples} />}
      {tab === "inspect" && (
        <div className="docker-inspect">
          <div className="row">
            <span className="strong">docker inspect</span>
            <span className="spacer" />
            <button className="button" onClick={readInspection}>
              Reload
            </button>
            <button
              className="button"
              disabled={!inspection}
              onClick={() =>
                inspection &&
                shellApi.copyText(inspection.raw).then(
                  () => toast("Inspect JSON copied"),
                  (reason) => toast(errorText(reason), "error"),
                )
              }
            >
              Copy JSON
            </button>
          </div>
          {inspectError ? <ErrorBox>{inspectError}</ErrorBox> : <pre className="mono small docker-raw">{inspection?.raw ?? ""}</pre>}
        </div>
      )}
    </div>
  );
}

function Overview({ container, inspection, error }: { container: ContainerSummary; inspection: ContainerInspection | null; error: string | null }) {
  if (error) return <ErrorBox>{error}</ErrorBox>;
  if (!inspection) return <Spinner />;
  const d = inspection.detail;
  const created = new Date(d.created);
  return (
    <div className="card-grid docker-overview">
      <div className="card">
        <div className="card-title">Container</div>
        <dl className="facts">
          <dt>Image</dt>
          <dd className="mono">{d.image}</dd>
          <dt>Command</dt>
          <dd className="mono">{d.command}</dd>
          <dt>State</dt>
          <dd>
            {d.state}
            {d.state !== "running" && d.exitCode !== "" ? ` (exit ${d.exitCode})` : ""}
          </dd>
          <dt>Restart policy</dt>
          <dd>{d.restartPolicy}</dd>
          <dt>Created</dt>
          <dd>{Number.isNaN(created.getTime()) ? d.created : created.toLocaleString()}</dd>
          {container.composeProject && (
            <>
              <dt>Compose</dt>
              <dd>
                {container.composeProject} / {container.composeService ?? ""}
              </dd>
            </>
          )}
        </dl>
      </div>
      <div className="card">
        <div className="card-title">Network</div>
        <dl className="facts">
          <dt>Ports</dt>
          <dd>
            {d.ports.length === 0
              ? "None published"
              : d.ports.map(([port, bindings]) => (
                  <div key={port}>
                    Port {port} {bindings ? `published on ${bindings}` : "not published"}
                  </div>
                ))}
          </dd>
          {d.networks.map(([name, address]) => (
            <div key={name} className="docker-fact-pair">
              <dt>Network {name}</dt>
              <dd className="mono">{address || "–"}</dd>
            </div>
          ))}
        </dl>
      </div>
      <div className="card">
        <div className="card-title">Mounts</div>
        {d.mounts.length === 0 ? (
          <p className="muted">No volumes or bind mounts.</p>
        ) : (
          d.mounts.map((m, i) => (
            <div key={i} className="row small">
              <span className="pill">{m.kind}</span>
              <span className="mono">{m.source}</span>
              <span className="mono">→ {m.destination}</span>
              {m.readOnly && <span className="pill">read-only</span>}
            </div>
          ))
        )}
      </div>
      <div className="card">
        <div className="card-title">Environment</div>
        {d.env.map((line, i) => (
          <div key={i} className="mono small">
            {line}
          </div>
        ))}
      </div>
    </div>
  );
}

function LogsTab({ server, container, active }: { server: Server; container: ContainerSummary; active: boolean }) {
  const [lines, setLines] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [tail, setTail] = useState<number>(500);
  const [timestamps, setTimestamps] = useState(false);
  const [follow, setFollow] = useState(true);
  const [live, setLive] = useState(false);
  const box = useRef<HTMLPreElement>(null);
  const stick = useRef(true);
  const cid = container.id;
  const state = container.state;

  useEffect(() => {
    if (!active) return;
    let gone = false;
    let stream: string | null = null;
    setLines([]);
    setError(null);
    setLive(false);
    dockerApi.logs(server.id, cid, tail, timestamps).then(
      (text) => {
        if (gone) return;
        setLines(splitLog(text));
        if (!follow || state !== "running") return;
        const channel = new Channel<LinesEvent>((message) => {
          if (gone) return;
          if (message.event === "lines") setLines((l) => appendLogLines(l, message.data));
          else setLive(false);
        });
        dockerApi.followLogs(server.id, cid, timestamps, channel).then(
          (streamId) => {
            if (gone) void dockerApi.stopStream(streamId).catch(() => {});
            else {
              stream = streamId;
              setLive(true);
            }
          },
          (reason) => !gone && setError(errorText(reason)),
        );
      },
      (reason) => !gone && setError(errorText(reason)),
    );
    return () => {
      gone = true;
      if (stream) void dockerApi.stopStream(stream).catch(() => {});
    };
  }, [server.id, cid, state, tail, timestamps, follow, active]);

  useEffect(() => {
    const el = box.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  const needle = filter.toLowerCase();
  const shown = needle === "" ? lines : lines.filter((l) => l.toLowerCase().includes(needle));
  const save = () =>
    shellApi
      .saveFile({ title: "Save logs", defaultPath: `${container.name}.log` })
      .then(async (path) => {
        if (!path) return;
        await dockerApi.saveTextFile(path, lines.join("\n") + "\n");
        toast("Logs saved", "ok");
      })
      .catch((reason) => toast(`Could not save logs: ${errorText(reason)}`, "error"));
  return (
    <div className="docker-logs">
      <div className="row">
        <input className="input search-field" placeholder="Filter lines" aria-label="Filter lines" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <label className="row small">
          Tail
          <select className="select" value={tail} onChange={(e) => setTail(Number(e.target.value))}>
            {logTailChoices.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <label className="row small">
          <input type="checkbox" checked={timestamps} onChange={(e) => setTimestamps(e.target.checked)} /> Timestamps
        </label>
        <label className="row small">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} /> Follow
          {live && <span className="dot dot-pulse" />}
        </label>
        <span className="spacer" />
        <button className="button" onClick={() => setLines([])}>
          Clear
        </button>
        <button className="button" disabled={lines.length === 0} onClick={save}>
          Save
        </button>
      </div>
      {error ? (
        <ErrorBox>{error}</ErrorBox>
      ) : (
        <pre
          ref={box}
          className="mono small docker-log-lines"
          onScroll={(e) => {
            const el = e.currentTarget;
            stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 40;
          }}
        >
          {lines.length > 0 && shown.length === 0
            ? "No lines match."
            : shown.length > 0
              ? shown.join("\n")
              : live
                ? "Waiting for output…"
                : "No log output."}
        </pre>
      )}
    </div>
  );
}

function Sparkline({ values, max }: { values: number[]; max: number }) {
  if (values.length < 2) return null;
  const points = values.map((v, i) => `${(i / (values.length - 1)) * 100},${30 - (Math.min(v, max) / max) * 30}`).join(" ");
  return (
    <svg className="sparkline" viewBox="0 0 100 30" preserveAspectRatio="none" width="100%" height="40">
      <polyline className="sparkline-line" points={points} fill="none" />
    </svg>
  );
}

interface Samples {
  cpu: number[];
  mem: number[];
}

// The charts' history belongs to the open detail view, whichever of its tabs is shown: each new
// figure of the list's poll is kept, up to the last 60; another container starts afresh, and
// closing the view drops it.
function useSamples(cid: string, stats: ContainerStats | null): Samples {
  const [samples, setSamples] = useState<{ cid: string } & Samples>({ cid, cpu: [], mem: [] });
  useEffect(() => {
    setSamples((s) => {
      const kept = s.cid === cid ? s : { cid, cpu: [], mem: [] };
      if (!stats) return kept;
      return { cid, cpu: pushSample(kept.cpu, stats.cpuValue), mem: pushSample(kept.mem, stats.memValue) };
    });
  }, [cid, stats]);
  return samples.cid === cid ? samples : { cpu: [], mem: [] };
}

function StatsTab({ container, stats, samples }: { container: ContainerSummary; stats: ContainerStats | null; samples: Samples }) {
  const { cpu, mem } = samples;
  const note = "Live CPU, memory, network and disk figures are available while it runs.";
  if (container.state !== "running")
    return (
      <div className="empty-state">
        <h2>The container is not running</h2>
        <p className="muted">{note}</p>
      </div>
    );
  if (!stats)
    return (
      <div className="empty-state">
        <h2>Waiting for the first sample…</h2>
        <p className="muted">{note}</p>
      </div>
    );
  return (
    <div>
      <div className="card-grid">
        <div className="card">
          <div className="card-title">CPU</div>
          <div className="strong">{stats.cpu}</div>
          <Sparkline values={cpu} max={Math.max(100, ...cpu)} />
        </div>
        <div className="card">
          <div className="card-title">Memory</div>
          <div className="strong">{stats.memPerc}</div>
          <div className="muted small">{stats.memUsage}</div>
          <Sparkline values={mem} max={100} />
        </div>
        <div className="card">
          <div className="card-title">Network I/O</div>
          <div>{stats.netIo}</div>
        </div>
        <div className="card">
          <div className="card-title">Disk I/O</div>
          <div>{stats.blockIo}</div>
          <div className="muted small">{stats.pids} processes</div>
        </div>
      </div>
      <p className="muted small">Sampled with docker stats about every 5 seconds; the charts show the last {cpu.length} samples.</p>
    </div>
  );
}
