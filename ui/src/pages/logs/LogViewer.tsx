// The log viewer: the journal or a log file, read with a severity and a time filter, searched,
// and followed live. Entries are shown as text, never as markup.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { logsApi, type LogEntry, type LogFollowEvent, type LogSource, type LogSources, type Severity, type Since } from "../../api/logs";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Channel, errorText, toast } from "../../ipc";
import { openAssistant } from "../../state/assistant";
import { useNewestOnly } from "../../state/newest_only";
import {
  assistantRequest,
  capitalised,
  entriesText,
  errorCount,
  footerText,
  highlightParts,
  keepNewest,
  levelLabel,
  sinceChoices,
  sourceFromKey,
  sourceKey,
  startSource,
  timelineBuckets,
  timeOfDay,
  TIMELINE_BUCKETS,
  visibleEntries,
} from "./log_rules";

const severities: Severity[] = ["all", "warnings", "errors"];

export function LogViewer({ server }: { server: Server }) {
  const [sources, setSources] = useState<LogSources | null>(null);
  const [source, setSource] = useState<LogSource>({ kind: "journal", unit: null });
  const [severity, setSeverity] = useState<Severity>("all");
  const [since, setSince] = useState<Since>("hour");
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [follow, setFollow] = useState(false);
  const [search, setSearch] = useState("");
  const [wrap, setWrap] = useState(false);
  const [reloads, setReloads] = useState(0);
  const [sourceReads, setSourceReads] = useState(0);
  const stream = useRef<{ id: string | null; stopped: boolean } | null>(null);
  const beginSources = useNewestOnly();
  const beginRead = useNewestOnly();

  const stopFollowing = useCallback(() => {
    const current = stream.current;
    stream.current = null;
    if (!current) return;
    current.stopped = true;
    if (current.id) void logsApi.stopStream(current.id).catch(() => {});
  }, []);
  useEffect(() => stopFollowing, [stopFollowing]);

  useEffect(() => {
    const newest = beginSources();
    setSources(null);
    setEntries([]);
    setError(null);
    logsApi.sources(server.id).then(
      (answer) => {
        if (!newest()) return;
        const start = startSource(answer, { kind: "journal", unit: null });
        setSource(start.source);
        setError(start.error);
        setSources(answer);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [server.id, sourceReads, beginSources]);

  const usable = sources !== null && (sources.hasJournal || sources.files.length > 0);
  const key = sourceKey(source);

  // Reading: on arrival of the sources, on a change of source, severity or since, and on Reload.
  useEffect(() => {
    if (!usable) return;
    stopFollowing();
    const newest = beginRead();
    setLoading(true);
    setError(null);
    logsApi
      .read(server.id, sourceFromKey(key), severity, since)
      .then(
        (answer) => newest() && setEntries(keepNewest(answer)),
        (reason) => {
          if (!newest()) return;
          setError(errorText(reason));
          setEntries([]);
        },
      )
      .finally(() => newest() && setLoading(false));
  }, [server.id, usable, key, severity, since, reloads, beginRead, stopFollowing]);

  // Following: while ticked and no read is on its way; a new read ends it and starts it again.
  useEffect(() => {
    if (!follow || loading || !usable) return;
    const handle = { id: null as string | null, stopped: false };
    stream.current = handle;
    const channel = new Channel<LogFollowEvent>((message) => {
      if (handle.stopped) return;
      if (message.event === "items") setEntries((e) => keepNewest(e, message.data as LogEntry[]));
      else if (stream.current === handle) {
        handle.id = null;
      }
    });
    logsApi.follow(server.id, sourceFromKey(key), severity, channel).then(
      (id) => {
        if (handle.stopped) void logsApi.stopStream(id).catch(() => {});
        else handle.id = id;
      },
      (reason) => {
        if (!handle.stopped) toast(errorText(reason), "error");
      },
    );
    return () => {
      if (stream.current === handle) stopFollowing();
      handle.stopped = true;
    };
  }, [follow, loading, usable, server.id, key, severity, stopFollowing]);

  const visible = useMemo(() => visibleEntries(entries, search), [entries, search]);
  const errors = errorCount(visible);
  const searching = search.trim() !== "";

  const copy = () =>
    void shellApi.copyText(entriesText(visible)).then(
      () => toast("Entries copied"),
      (reason) => toast(errorText(reason), "error"),
    );
  const exportEntries = async () => {
    const text = entriesText(visible);
    try {
      const path = await shellApi.saveFile({ title: "Export log entries", defaultPath: `${server.name}-logs.txt` });
      if (!path) return;
      await logsApi.saveTextFile(path, `${text}\n`);
      toast("Log entries exported", "ok");
    } catch (reason) {
      toast(errorText(reason), "error");
    }
  };
  const ask = () => openAssistant({ serverId: server.id, ...assistantRequest(visible, source), autoSend: false });

  const fatal = sources !== null && !usable;
  // Without sources (their read failed) there is nothing to read entries from: Reload asks for
  // the sources again, and their arrival reads the entries.
  const reload = () => (usable ? setReloads((n) => n + 1) : setSourceReads((n) => n + 1));
  return (
    <div className="log-viewer">
      <div className="row log-toolbar">
        <select className="input select log-source" aria-label="Log source" value={key} disabled={!usable} onChange={(e) => setSource(sourceFromKey(e.target.value))}>
          {sources?.hasJournal && (
            <optgroup label="Journal">
              <option value="j">System journal (all)</option>
              {sources.units.map((u) => (
                <option key={u} value={`u:${u}`}>
                  {u.replace(/\.service$/, "")}
                </option>
              ))}
            </optgroup>
          )}
          {sources && sources.files.length > 0 && (
            <optgroup label="Files">
              {sources.files.map((f) => (
                <option key={f} value={`f:${f}`}>
                  {f}
                </option>
              ))}
            </optgroup>
          )}
        </select>
        <span className="segmented" role="radiogroup" aria-label="Severity">
          {severities.map((s) => (
            <button key={s} role="radio" aria-checked={severity === s} className={severity === s ? "on" : ""} onClick={() => setSeverity(s)}>
              {capitalised(s)}
            </button>
          ))}
        </span>
        {source.kind === "journal" && (
          <select className="input select" aria-label="Since" value={since} onChange={(e) => setSince(e.target.value as Since)}>
            {sinceChoices.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        )}
        <label className="search-field grow">
          <Icon name="search" size={14} />
          <input value={search} placeholder="Search messages" aria-label="Search messages" onChange={(e) => setSearch(e.target.value)} />
        </label>
        <label className="row nowrap">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} />
          {follow && <span className="dot dot-ok dot-pulse" />} Follow
        </label>
        <button className={wrap ? "icon-button on" : "icon-button"} title="Wrap long lines" aria-label="Wrap long lines" aria-pressed={wrap} onClick={() => setWrap((w) => !w)}>
          <Icon name="wrap" />
        </button>
        <button className="icon-button" title="Ask AI about these entries" aria-label="Ask AI about these entries" disabled={visible.length === 0} onClick={ask}>
          <Icon name="assistant" />
        </button>
        <button className="icon-button" title="Copy visible entries" aria-label="Copy visible entries" onClick={copy}>
          <Icon name="copy" />
        </button>
        <button className="icon-button" title="Export…" aria-label="Export…" onClick={() => void exportEntries()}>
          <Icon name="download" />
        </button>
        <button className="icon-button" title="Reload" aria-label="Reload" onClick={reload}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      {source.kind === "journal" && <LogTimeline entries={visible} />}
      {error || fatal ? (
        <ErrorBox>{error ?? "No systemd journal and no readable log files in /var/log."}</ErrorBox>
      ) : (
        <LogEntryList entries={visible} search={search} wrap={wrap} follow={follow} empty={loading || sources === null ? "Loading…" : searching ? "Nothing matches. Try a different search." : "Nothing was logged for these filters."} />
      )}
      <div className="row log-footer muted small">
        <span>{footerText(visible.length, entries.length, searching)}</span>
        {errors > 0 && <span className="danger-text">{errors} errors</span>}
        {follow && <span>Following</span>}
      </div>
    </div>
  );
}

export function LogTimeline({ entries }: { entries: readonly LogEntry[] }) {
  const buckets = useMemo(() => timelineBuckets(entries), [entries]);
  if (!buckets) return null;
  const fullest = Math.max(1, ...buckets.map((b) => b.errors + b.warnings + b.others));
  const scale = 28 / fullest;
  const width = 100 / TIMELINE_BUCKETS;
  return (
    <svg className="log-timeline" viewBox="0 0 100 30" preserveAspectRatio="none" role="img" aria-label="Entries over time">
      {buckets.map((b, i) => {
        const x = i * width + 0.1;
        const w = width - 0.2;
        const others = b.others * scale;
        const warnings = b.warnings * scale;
        const errors = b.errors * scale;
        return (
          <g key={i}>
            {others > 0 && <rect x={x} y={30 - others} width={w} height={others} fill="var(--border)" />}
            {warnings > 0 && <rect x={x} y={30 - others - warnings} width={w} height={warnings} fill="var(--warn)" />}
            {errors > 0 && <rect x={x} y={30 - others - warnings - errors} width={w} height={errors} fill="var(--danger)" />}
          </g>
        );
      })}
    </svg>
  );
}

function Message({ text, search }: { text: string; search: string }) {
  const parts = highlightParts(text, search);
  if (!parts) return <>{text}</>;
  return (
    <>
      {parts[0]}
      <mark>{parts[1]}</mark>
      {parts[2]}
    </>
  );
}

export function LogEntryList(props: { entries: readonly LogEntry[]; search: string; wrap: boolean; follow: boolean; empty: string }) {
  const { entries, wrap, follow } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 22,
    overscan: 20,
  });

  useLayoutEffect(() => {
    if (entries.length > 0 && (follow || nearBottom.current)) virtualizer.scrollToIndex(entries.length - 1, { align: "end" });
    // Only a change of the number of entries moves the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entries.length]);

  useEffect(() => {
    virtualizer.measure();
  }, [wrap, virtualizer]);

  const onScroll = () => {
    const el = scroller.current;
    if (el) nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 60;
  };

  if (entries.length === 0) return <div className="log-list log-empty muted">{props.empty}</div>;
  return (
    <div className={wrap ? "log-list wrap" : "log-list"} ref={scroller} onScroll={onScroll}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const e = entries[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={wrap ? virtualizer.measureElement : undefined}
              className="log-row"
              style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)`, height: wrap ? undefined : 22 }}
            >
              <span className="log-time">{timeOfDay(e.time)}</span>
              <span className={`log-level level-${e.level}`}>{levelLabel(e.level)}</span>
              {e.source && <span className="log-src">{e.source}</span>}
              <span className="log-msg">
                <Message text={e.message} search={props.search} />
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
