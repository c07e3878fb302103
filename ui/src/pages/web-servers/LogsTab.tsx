// The "Logs" tab: the web servers' log files and journals and the sites' own logs, the last lines
// and, when following, new ones as they come.
import { useEffect, useMemo, useRef, useState } from "react";
import { webApi, type LinesEvent, type SiteListing } from "../../api/webservers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { Channel, errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { WebPageContext } from "./web_context";
import { sudoAdvice } from "../../state/server_facts";
import { exitError, filterLines, keepLast, logChoices, sourceArgs, unreadableLog } from "./web_view";

const COUNTS = [100, 200, 500, 1000, 5000];

export function LogsTab({ ctx, source, setSource }: { ctx: WebPageContext; source: string | null; setSource: (s: string) => void }) {
  const { server, detection, version } = ctx;
  const [listing, setListing] = useState<SiteListing | null>(null);
  const [count, setCount] = useState(200);
  const [follow, setFollow] = useState(true);
  const [paused, setPaused] = useState(false);
  const [filter, setFilter] = useState("");
  const [lines, setLines] = useState<string[]>([]);
  const [held, setHeld] = useState<string[]>([]);
  const [live, setLive] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pausedRef = useRef(paused);
  pausedRef.current = paused;
  const box = useRef<HTMLPreElement>(null);
  const newest = useNewestOnly();
  const advice = sudoAdvice(server);

  useEffect(() => {
    const current = newest();
    webApi.sites(server.id).then(
      (answer) => current() && setListing(answer),
      () => {},
    );
  }, [server.id, version, newest]);

  const choices = useMemo(() => logChoices(detection, listing?.sites ?? []), [detection, listing]);
  const chosen = source ?? choices[0]?.source ?? null;
  // A source the page was opened on but that no list names yet (a site's log) is still offered.
  const options = chosen !== null && !choices.some((c) => c.source === chosen) ? [...choices, { group: "Sites", label: chosen.slice(2), source: chosen }] : choices;

  useEffect(() => {
    if (chosen === null) return;
    let gone = false;
    let stream: string | null = null;
    let received: string[] = [];
    setLines([]);
    setHeld([]);
    setError(null);
    setLive(false);
    const channel = new Channel<LinesEvent>((message) => {
      if (gone) return;
      if (message.event === "lines") {
        received = keepLast(received, message.data, 3);
        // Followed by name, tail waits on a file it cannot open instead of ending.
        const unreadable = unreadableLog(message.data, advice);
        if (unreadable !== null) setError(unreadable);
        else if (pausedRef.current) setHeld((h) => keepLast(h, message.data));
        else setLines((l) => keepLast(l, message.data));
      } else {
        setLive(false);
        const shown = unreadableLog(received, advice) ?? exitError(message.data, received);
        if (shown !== null) setError(shown);
      }
    });
    const { path, unit } = sourceArgs(chosen);
    webApi.logs(server.id, path, unit, count, follow, channel).then(
      (id) => {
        if (gone) void webApi.stopStream(id).catch(() => {});
        else {
          stream = id;
          setLive(follow);
        }
      },
      (reason) => !gone && setError(errorText(reason)),
    );
    return () => {
      gone = true;
      if (stream) void webApi.stopStream(stream).catch(() => {});
    };
  }, [server.id, chosen, count, follow, advice]);

  useEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  const resume = () => {
    setLines((l) => keepLast(l, held));
    setHeld([]);
    setPaused(false);
  };
  const shown = filterLines(lines, filter);
  const groups = [...new Set(options.map((c) => c.group))];

  return (
    <div className="web-logs">
      <div className="row web-toolbar">
        <select
          className="input select web-log-picker"
          aria-label="Log"
          title={options.find((c) => c.source === chosen)?.label}
          value={chosen ?? ""}
          onChange={(e) => setSource(e.target.value)}
        >
          {groups.map((g) => (
            <optgroup key={g} label={g}>
              {options
                .filter((c) => c.group === g)
                .map((c) => (
                  <option key={c.source} value={c.source}>
                    {c.label}
                  </option>
                ))}
            </optgroup>
          ))}
        </select>
        <label className="row">
          Last
          <select className="input select" aria-label="Lines" value={count} onChange={(e) => setCount(Number(e.target.value))}>
            {COUNTS.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <label className="row">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} /> Follow
        </label>
        {live && (
          <span className="web-badge good web-live" title="New lines appear as they are written">
            live
          </span>
        )}
        <label className="search-field">
          <Icon name="search" size={14} />
          <input placeholder="Filter lines" value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
        <span className="spacer" />
        <button className="button" onClick={() => (paused ? resume() : setPaused(true))}>
          {paused ? `Resume (${held.length})` : "Pause"}
        </button>
        <button className="button" onClick={() => setLines([])}>
          Clear
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : (
        <pre className="web-log-view selectable" ref={box}>
          {shown.length === 0 ? <span className="muted">{follow ? "Waiting for new lines…" : "No log lines."}</span> : shown.join("\n")}
        </pre>
      )}
    </div>
  );
}
