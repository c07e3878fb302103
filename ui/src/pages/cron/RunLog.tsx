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

export function RunLog({ ctx, job: initialJob, onClose }: { ctx: CronPageContext; job: CrontabJob | null; onClose: () => void }) {
  const [job, setJob] = useState(initialJob);
  const [log, setLog] = useState<CronLog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [following, setFollowing] = useState(false);
  const stream = useRef<{ id: string | null; stopped: boolean } | null>(null);
  const begin = useNewestOnly();

  const load = useCallback(() => {
    const newest = begin();
    setLog(null);
    setError(null);
    cronApi.log(ctx.serverId).then(
      (answer) => newest() && setLog({ ...answer, entries: answer.entries.slice(-keep) }),
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [ctx.serverId, begin]);
  useEffect(load, [load]);

  const stop = useCallback(() => {
    const current = stream.current;
    stream.current = null;
    if (!current) return;
    current.stopped = true;
    if (current.id) void cronApi.stopStream(current.id).catch(() => {});
  }, []);
  useEffect(() => stop, [stop]);

  const follow = (on: boolean) => {
    if (!on) {
      stop();
      setFollowing(false);
      return;
    }
    if (!log) return;
    setFollowing(true);
    const handle = { id: null as string | null, stopped: false };
    stream.current = handle;
    const channel = new Channel<CronLogEvent>((message) => {
      if (handle.stopped) return;
      if (message.event === "items") {
        const items = message.data as CronLogEntry[];
        setLog((l) => (l ? { ...l, entries: [...l.entries, ...items].slice(-keep) } : l));
      } else {
        handle.stopped = true;
        if (stream.current === handle) stream.current = null;
        setFollowing(false);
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
