// The Redis console: one typed line at a time through redis-cli on the server, guarded lines
// refused or confirmed first, and a log of the last 300 entries.
import { useEffect, useRef, useState } from "react";
import { dbclientApi, type DbConnection, type RedisConsoleEntry } from "../../../api/dbclient";
import { ConfirmModal, ErrorBox } from "../../../frame/dialogs";
import { Spinner } from "../../../frame/icons";
import { errorText } from "../../../ipc";
import { appendEntry, confirmTitle, emptyLogText, shownReply } from "./redis_rules";

export function ConsoleTab(props: { connection: DbConnection; dbn: number; onRan: () => void }) {
  const [log, setLog] = useState<RedisConsoleEntry[]>([]);
  const [input, setInput] = useState("");
  const [running, setRunning] = useState(false);
  const [blocked, setBlocked] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ line: string; text: string } | null>(null);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => end.current?.scrollIntoView?.({ block: "end" }), [log]);

  const run = (line: string) => {
    setInput("");
    setRunning(true);
    dbclientApi
      .redisConsole(props.connection.id, line, props.dbn)
      .then(
        (entry) => setLog((l) => appendEntry(l, entry)),
        (reason) => setLog((l) => appendEntry(l, { command: line, reply: errorText(reason), isError: true, ms: 0 })),
      )
      .finally(() => {
        setRunning(false);
        props.onRan();
      });
  };
  const submit = () => {
    const line = input.trim();
    if (line === "" || running) return;
    setBlocked(null);
    dbclientApi.redisCheck(line).then(
      (check) => {
        if (check.blocked !== null) setBlocked(check.blocked);
        else if (check.confirm !== null) setConfirm({ line, text: check.confirm });
        else run(line);
      },
      (reason) => setBlocked(errorText(reason)),
    );
  };
  return (
    <div className="dbc-redis-console">
      <div className="dbc-redis-log selectable" aria-label="Console log">
        {log.length === 0 && <p className="muted">{emptyLogText(props.dbn)}</p>}
        {log.map((entry, i) => (
          <div key={i} className="dbc-redis-entry">
            <div className="row dbc-redis-entry-head">
              <span className="mono strong grow">{entry.command}</span>
              <span className="muted small">{Math.round(entry.ms)} ms</span>
            </div>
            <pre className={entry.isError ? "dbc-redis-reply danger-text" : "dbc-redis-reply"}>{shownReply(entry.reply)}</pre>
          </div>
        ))}
        <div ref={end} />
      </div>
      {blocked !== null && <ErrorBox>{blocked}</ErrorBox>}
      <div className="row dbc-redis-input">
        <input
          className="input mono grow"
          aria-label="Redis command"
          placeholder="command, e.g. HGETALL user:1"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && submit()}
        />
        <button className="button primary" disabled={running} onClick={submit}>
          {running && <Spinner />} Run
        </button>
        <button className="button" onClick={() => setLog([])}>
          Clear
        </button>
      </div>
      {confirm !== null && (
        <ConfirmModal
          title={confirmTitle(confirm.line)}
          message={<span className="pre-line">{`${confirm.text}\n\n${confirm.line}`}</span>}
          confirmLabel="Run"
          danger
          onConfirm={() => run(confirm.line)}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}
