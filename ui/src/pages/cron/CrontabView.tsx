// One crontab as the page shows it: its variables, its jobs with their schedule, user and next
// run, the row actions, and the warning about lines cron would not understand.
import type { CrontabJob, CrontabListing } from "../../api/cron";
import { cronApi } from "../../api/cron";
import { Icon } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { showTask } from "../../state/tasks";
import type { CronPageContext } from "./cron_context";
import { nextCell, relativeTime, unrecognisedWarning } from "./cron_view";

function changeFailed(reason: unknown) {
  toast(`Crontab not changed: ${errorText(reason)}`, "error");
}

export function VariablesList({ listing, ctx }: { listing: CrontabListing; ctx: CronPageContext }) {
  if (listing.environment.length === 0) return null;
  return (
    <div className="cron-vars">
      <h3 className="small strong">Environment variables</h3>
      {listing.environment.map((v) => (
        <div className="row cron-var" key={v.line}>
          <span className="mono">{v.name}</span>
          <span className="mono muted grow">{v.value === "" ? "(empty)" : v.value}</span>
          <button className="icon-button" title="Edit" aria-label="Edit" onClick={() => ctx.openVariableEditor(listing, v)}>
            <Icon name="edit" size={14} />
          </button>
          <button
            className="icon-button"
            title="Remove"
            aria-label="Remove"
            onClick={() =>
              ctx.confirm({
                title: `Remove ${v.name}?`,
                message: `The line ${v.name}=${v.value} will be removed from the ${listing.title}. Jobs that rely on it may behave differently.`,
                button: "Remove",
                danger: true,
                action: () => void ctx.change(listing, { op: "removeEnv", line: v.line }, "Variable removed").catch(changeFailed),
              })
            }
          >
            <Icon name="trash" size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

function NextRunCell({ job, ctx }: { job: CrontabJob; ctx: CronPageContext }) {
  const now = ctx.now();
  const cell = nextCell(job, now);
  if (cell.kind === "disabled") return <span className="pill">Disabled</span>;
  if (cell.kind === "boot") return <span>at boot</span>;
  if (cell.kind === "never") return <span className="muted">never</span>;
  return (
    <div>
      <div>{cell.run.text}</div>
      <div className="small muted">{relativeTime(cell.run.epoch - now)}</div>
    </div>
  );
}

export function JobsTable({ listing, ctx, empty }: { listing: CrontabListing; ctx: CronPageContext; empty: string }) {
  if (listing.jobs.length === 0) return <p className="muted">{empty}</p>;
  const setEnabled = (job: CrontabJob, enabled: boolean) => {
    if (enabled) {
      void ctx.change(listing, { op: "setEnabled", line: job.line, enabled: true }, "Job enabled").catch(changeFailed);
      return;
    }
    ctx.confirm({
      title: "Disable this job?",
      message: `${job.command}\n\nThe line stays in the crontab, commented out, and will not run until you enable it again.`,
      button: "Disable",
      action: () => void ctx.change(listing, { op: "setEnabled", line: job.line, enabled: false }, "Job disabled").catch(changeFailed),
    });
  };
  const runNow = (job: CrontabJob) =>
    ctx.confirm({
      title: "Run this job now?",
      message: `${job.command}\n\nIt runs once, right now, as ${job.runsAs}, with the same shell and variables cron would use. Its output appears in the task drawer.`,
      button: "Run now",
      action: () =>
        void cronApi
          .runJob(ctx.serverId, listing.target, listing.text, job.line)
          .then(showTask)
          .catch((reason) => toast(errorText(reason), "error")),
    });
  return (
    <table className="grid cron-jobs">
      <thead>
        <tr>
          <th className="cron-col-on">On</th>
          <th className="cron-col-schedule">Schedule</th>
          <th>Command</th>
          <th className="cron-col-user">Runs as</th>
          <th className="cron-col-next">Next run</th>
          <th className="cron-col-actions" />
        </tr>
      </thead>
      <tbody>
        {listing.jobs.map((job) => (
          <tr key={job.line} className={job.enabled ? "" : "cron-disabled"} onDoubleClick={() => ctx.openJobEditor(listing, job)} data-line={job.line}>
            <td>
              <input
                type="checkbox"
                checked={job.enabled}
                title={job.enabled ? "Disable" : "Enable"}
                aria-label={job.enabled ? "Disable" : "Enable"}
                disabled={ctx.busy}
                onChange={(e) => setEnabled(job, e.target.checked)}
              />
            </td>
            <td>
              <div>{job.summary}</div>
              <div className="mono small muted">{job.expression}</div>
            </td>
            <td className="cron-command">
              {job.label && <div className="strong">{job.label}</div>}
              <div className="mono cron-ellipsis" title={job.command}>
                {job.command}
              </div>
            </td>
            <td className="cron-ellipsis" title={job.runsAs}>
              {job.runsAs}
            </td>
            <td>
              <NextRunCell job={job} ctx={ctx} />
            </td>
            <td className="nowrap">
              <button className="icon-button" title="Run now" aria-label="Run now" onClick={() => runNow(job)}>
                <Icon name="run" size={14} />
              </button>
              <button className="icon-button" title="Edit" aria-label="Edit" onClick={() => ctx.openJobEditor(listing, job)}>
                <Icon name="edit" size={14} />
              </button>
              <Menu
                align="right"
                button={(toggle) => (
                  <button className="icon-button" title="More" aria-label="More" onClick={toggle}>
                    <Icon name="more" size={14} />
                  </button>
                )}
                items={[
                  { label: job.enabled ? "Disable" : "Enable", onSelect: () => setEnabled(job, !job.enabled) },
                  {
                    label: "Duplicate",
                    onSelect: () => void ctx.change(listing, { op: "duplicate", line: job.line }, "Job duplicated").catch(changeFailed),
                  },
                  { label: "Show run log", onSelect: () => ctx.openRunLog(job) },
                  {
                    label: "Copy command",
                    onSelect: () =>
                      void navigator.clipboard
                        ?.writeText(job.command)
                        .then(() => toast("Command copied", "ok"))
                        .catch(() => {}),
                  },
                  {
                    label: "Delete…",
                    danger: true,
                    separatorBefore: true,
                    onSelect: () =>
                      ctx.confirm({
                        title: "Delete this job?",
                        message: `These lines will be removed from the ${listing.title}:\n\n${job.deleteLines.join("\n")}\n\nA backup of the current crontab is kept in ~/.quarn/crontab-backups on the server.`,
                        button: "Delete",
                        danger: true,
                        action: () => void ctx.change(listing, { op: "delete", line: job.line }, "Job deleted").catch(changeFailed),
                      }),
                  },
                ]}
              />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function UnrecognisedWarning({ count }: { count: number }) {
  if (count === 0) return null;
  return <p className="warn-text small">{unrecognisedWarning(count)}</p>;
}

export function CrontabView({ listing, owner, ctx }: { listing: CrontabListing; owner: string; ctx: CronPageContext }) {
  if (listing.jobs.length === 0 && listing.environment.length === 0)
    return (
      <div className="empty-state">
        <Icon name="clock" size={30} className="muted" />
        <h2>No cron jobs for {owner}</h2>
        <p className="muted">{listing.exists ? "This crontab has no jobs yet." : `${owner} has no crontab yet. Adding a job creates it.`}</p>
        <button className="button primary" onClick={() => ctx.openJobEditor(listing, null)}>
          Add job
        </button>
      </div>
    );
  return (
    <div className="card table-card cron-card">
      <VariablesList listing={listing} ctx={ctx} />
      <JobsTable listing={listing} ctx={ctx} empty="No jobs yet. Use Add job to schedule one." />
      <UnrecognisedWarning count={listing.unrecognised} />
    </div>
  );
}

export function ListingButtons({ listing, ctx }: { listing: CrontabListing; ctx: CronPageContext }) {
  return (
    <>
      <button className="button" onClick={() => ctx.openRawEditor(listing)}>
        Edit raw
      </button>
      <button className="button" onClick={() => ctx.openVariableEditor(listing, null)}>
        Variable
      </button>
      <button className="button primary" onClick={() => ctx.openJobEditor(listing, null)}>
        Add job
      </button>
    </>
  );
}
