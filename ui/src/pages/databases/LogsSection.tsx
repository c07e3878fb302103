// "Logs": the engine's service journal or log file, the last lines and, when following, new ones.
import { useEffect, useRef, useState } from "react";
import { webApi, type LinesEvent } from "../../api/webservers";
import { ErrorBox } from "../../frame/dialogs";
import { Channel, errorText } from "../../ipc";
import { engineLabel } from "./db_view";
import { usePage } from "./page_context";

export const MAX_LOG_LINES = 3000;

// The lines kept after a batch, and the error a finished command leaves.
export function appendLines(lines: string[], batch: string[]): string[] {
  const next = lines.concat(batch);
  return next.length > MAX_LOG_LINES ? next.slice(next.length - MAX_LOG_LINES) : next;
}

export function exitError(lines: string[], code: number | null): string | null {
  if (code === 0 || code === -2) return null;
  return lines.length > 0 ? lines.slice(-3).join("\n") : `The log command exited with status ${code}.`;
}

export function LogsSection() {
  const { server, detection, record, engine } = usePage();
  const journalPossible = detection.host.initSystem === "systemd" && record.unit !== "";
  const [choice, setChoice] = useState<"journal" | "file">("journal");
  const source = journalPossible && (choice === "journal" || record.logFile === "") ? "journal" : "file";
  const [follow, setFollow] = useState(true);
  const [lines, setLines] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [streaming, setStreaming] = useState(false);
  const [reload, setReload] = useState(0);
  const body = useRef<HTMLPreElement>(null);
  const hasSource = journalPossible || record.logFile !== "";

  useEffect(() => {
    if (!hasSource) return;
    let closed = false;
    let streamId: string | null = null;
    let collected: string[] = [];
    setLines([]);
    setError(null);
    setStreaming(false);
    const channel = new Channel<LinesEvent>((message) => {
      if (closed) return;
      if (message.event === "lines") {
        collected = appendLines(collected, message.data);
        setLines(collected);
      } else {
        setStreaming(false);
        const failed = exitError(collected, message.data);
        if (failed !== null) {
          collected = [];
          setLines([]);
          setError(failed);
        }
      }
    });
    webApi
      .logs(server.id, source === "file" ? record.logFile : null, source === "journal" ? record.unit : null, 300, follow, channel)
      .then(
        (id) => {
          if (closed) void webApi.stopStream(id).catch(() => {});
          else {
            streamId = id;
            setStreaming(follow);
          }
        },
        (reason) => !closed && setError(errorText(reason)),
      );
    return () => {
      closed = true;
      if (streamId) void webApi.stopStream(streamId).catch(() => {});
    };
  }, [hasSource, server.id, source, record.unit, record.logFile, follow, reload]);

  useEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [lines]);

  if (!hasSource)
    return (
      <section className="card db-empty">
        <h3>No log source found</h3>
        <p className="muted">Neither a systemd journal unit nor a log file was found for {engineLabel(engine)}.</p>
      </section>
    );
  return (
    <section className="card db-list db-logs">
      <div className="card-head">
        {journalPossible && record.logFile ? (
          <select className="select" aria-label="Log source" value={source} onChange={(e) => setChoice(e.target.value as "journal" | "file")}>
            <option value="journal">Service journal ({record.unit})</option>
            <option value="file">{record.logFile}</option>
          </select>
        ) : (
          <h3 className="mono">{source === "journal" ? `journalctl -u ${record.unit}` : record.logFile}</h3>
        )}
        <span className="spacer" />
        <label className="check">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} /> Follow {streaming && <span className="dot dot-ok dot-pulse" />}
        </label>
        <button className="button" onClick={() => setReload((n) => n + 1)}>
          Reload
        </button>
      </div>
      {error !== null ? (
        <ErrorBox>
          <span className="pre-line">{error}</span>
        </ErrorBox>
      ) : (
        <pre ref={body} className="db-log-lines selectable">
          {lines.length > 0 ? lines.join("\n") : streaming ? "Waiting for new lines…" : "No log lines."}
        </pre>
      )}
    </section>
  );
}
