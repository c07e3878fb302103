// The cron run log: the job starts of the last 14 days from the server's own log, newest first,
// with a live follow and a filter for one job.
import { useCallback, useEffect, useRef, useState } from "react";
import { cronApi, type CronLog, type CronLogEntry, type CronLogEvent, type CrontabJob } from "../../api/cron";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Channel, errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import type { CronPageContext } from "./cron_context";
import { jobLogEntries, serverTimeText } from "./cron_view";

const keep = 2000;

// A follow's stream; `caught` gathers what it still brings while a reload that ended it runs.
interface FollowHandle {
  id: string | null;
  stopped: boolean;
  caught: CronLogEntry[] | null;
}

const entryKey = (e: CronLogEntry) => JSON.stringify([e.time, e.rawTime, e.user, e.command]);

// The reloaded log, and after it the runs that came in meanwhile and that it does not hold yet.
function withCaught(entries: CronLogEntry[], caught: CronLogEntry[]): CronLogEntry[] {
  const known = new Set(entries.map(entryKey));
  return [...entries, ...caught.filter((e) => !known.has(entryKey(e)))].slice(-keep);
}

// A follow runs until it is stopped, so an end of its own is a failure: the server's words when
// it sent some, else its exit status.
function followEndText(end: { data: number | null; text?: string }): string {
  const text = end.text?.trim();
  if (text) return `Follow stopped: ${text}`;
  return end.data === null || end.data < 0 ? "Follow stopped: the connection to the server ended." : `Follow stopped: the log reader ended (exit status ${end.data}).`;
}

export function RunLog({ ctx, job: initialJob, onClose }: { ctx: CronPageContext; job: CrontabJob | null; onClose: () => void }) {
  const [job, setJob] = useState(initialJob);
  const [log, setLog] = useState<CronLog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [following, setFollowing] = useState(false);
  // Why a follow ended that the user did not stop.
  const [followEnded, setFollowEnded] = useState<string | null>(null);
  const stream = useRef<FollowHandle | null>(null);
  const begin = useNewestOnly();

  const stop = useCallback(() => {
    const current = stream.current;
    stream.current = null;
    if (!current) return null;
    current.stopped = true;
    if (current.id) void cronApi.stopStream(current.id).catch(() => {});
    return current;
  }, []);
  useEffect(() => () => void stop(), [stop]);

  // A reload reads the log anew, perhaps from another source, so it ends a running follow; what
  // that follow still brings until the new log arrives is kept.
  const load = useCallback(() => {
    const newest = begin();
    const caught: CronLogEntry[] = [];
    const ended = stop();
    if (ended) {
      ended.caught = caught;
      setFollowing(false);
    }
    setLog(null);
    setError(null);
    setFollowEnded(null);
    cronApi.log(ctx.serverId).then(
      (answer) => {
        if (ended) ended.caught = null;
        if (newest()) setLog({ ...answer, entries: withCaught(answer.entries.slice(-keep), caught) });
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [ctx.serverId, begin, stop]);
  useEffect(load, [load]);

  const follow = (on: boolean) => {
    if (!on) {
      stop();
      setFollowing(false);
      return;
    }
    if (!log) return;
    setFollowing(true);
    setFollowEnded(null);
    const handle: FollowHandle = { id: null, stopped: false, caught: null };
    stream.current = handle;
    const channel = new Channel<CronLogEvent>((message) => {
      if (handle.stopped) {
        if (message.event === "items") handle.caught?.push(...(message.data as CronLogEntry[]));
        return;
      }
      if (message.event === "items") {
        const items = message.data as CronLogEntry[];
        setLog((l) => (l ? { ...l, entries: [...l.entries, ...items].slice(-keep) } : l));
      } else {
        handle.stopped = true;
        if (stream.current === handle) stream.current = null;
        setFollowing(false);
        if (message.event === "exit") setFollowEnded(followEndText(message as Extract<CronLogEvent, { event: "exit" }>));
      }
    });
    cronApi.logFollow(ctx.serverId, log.source, channel).then(
      (id) => {
        handle.id = id;
        if (handle.stopped) void cronApi.stopStream(id).catch(() => {});
      },
      (reason) => {
        handle.stopped = true;
        setFollowing(false);
        toast(errorText(reason), "error");
      },
    );
  };

  const source = log?.source ?? "";
  const shown = log ? jobLogEntries(log.entries, job).slice().reverse() : [];
  return (
    <Modal
      title={job ? "Run log for this job" : "Cron run log"}
      width={860}
      onClose={onClose}
      headActions={
        <button className="icon-button" title="Reload" aria-label="Reload" onClick={load}>
          <Icon name="refresh" />
        </button>
      }
    >
      <div className="row cron-log-head">
        {job ? (
          <>
            <span className="mono grow">{job.command}</span>
            <button className="button" onClick={() => setJob(null)}>
              Show all jobs
            </button>
          </>
        ) : (
          <span className="muted grow">{log && source !== "none" ? `Source: ${source === "journal" ? "systemd journal" : source}, last 14 days, newest first` : ""}</span>
        )}
        <label className="row">
          <input type="checkbox" checked={following} disabled={!source || source === "none"} onChange={(e) => follow(e.target.checked)} />
          {following && <span className="dot dot-ok dot-pulse" />} Follow
        </label>
      </div>
      {error && <ErrorBox>Could not read the cron log: {error}</ErrorBox>}
      {followEnded && <ErrorBox>{followEnded}</ErrorBox>}
      {source === "none" ? (
        <p className="muted">
          No cron entries were found in the systemd journal, /var/log/syslog or /var/log/cron. To record job runs, install and start a syslog service, for example: apt-get install rsyslog
          &amp;&amp; systemctl enable --now rsyslog (Debian/Ubuntu). Reading the logs also needs sudo or membership of the adm / systemd-journal group.
        </p>
      ) : shown.length === 0 ? (
        <p className="muted">
          {!log && !error ? (
            <>
              <Spinner /> Loading…
            </>
          ) : job ? (
            "This job has not run in the last 14 days (or its command text changed since)."
          ) : (
            "cron has not started any job in the last 14 days."
          )}
        </p>
      ) : (
        <table className="grid selectable cron-log">
          <thead>
            <tr>
              <th>Time</th>
              <th>User</th>
              <th>Command</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((entry, i) => (
              <tr key={`${shown.length - i}`}>
                <td className="nowrap">{entry.time === null ? entry.rawTime : serverTimeText(entry.time, ctx.header)}</td>
                <td>{entry.user}</td>
                <td className="mono">{entry.command}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}
