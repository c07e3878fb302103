// The system's scheduled work: /etc/crontab and /etc/cron.d as editable crontabs, the periodic
// folders with what runs them, and the systemd timers.
import { useEffect, useState } from "react";
import { cronApi, type CrontabListing, type PeriodicScript, type SystemCron } from "../../api/cron";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask } from "../../state/tasks";
import type { CronPageContext } from "./cron_context";
import { ListingButtons, JobsTable, UnrecognisedWarning, VariablesList } from "./CrontabView";
import { plural } from "./cron_view";

export function ScriptView({ serverId, path, onClose }: { serverId: string; path: string; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    cronApi.script(serverId, path).then(setText, (reason) => setError(errorText(reason)));
  }, [serverId, path]);
  return (
    <Modal
      title={path}
      width={720}
      onClose={onClose}
      footer={
        <button className="button" onClick={onClose}>
          Close
        </button>
      }
    >
      {error ? <ErrorBox>{error}</ErrorBox> : text === null ? <Spinner /> : <pre className="mono selectable cron-script">{text}</pre>}
    </Modal>
  );
}

function newFileListing(): CrontabListing {
  return { target: { kind: "file", value: "" }, title: "", text: "", exists: false, jobs: [], environment: [], unrecognised: 0 };
}

export function SystemTab({ ctx }: { ctx: CronPageContext }) {
  const [system, setSystem] = useState<SystemCron | null>(null);
  const [error, setError] = useState<string | null>(null);
  const begin = useNewestOnly();
  useEffect(() => {
    const newest = begin();
    cronApi.system(ctx.serverId).then(
      (answer) => {
        if (!newest()) return;
        setSystem(answer);
        setError(null);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
  }, [ctx.serverId, ctx.version, begin]);

  if (error) return <ErrorBox>Could not read the system cron files: {error}</ErrorBox>;
  if (!system) return <Spinner />;
  const now = ctx.now();
  const runScript = (script: PeriodicScript) =>
    ctx.confirm({
      title: `Run ${script.name} now?`,
      message: `${script.path} runs once, right now, as root. Its output appears in the task drawer.`,
      button: "Run now",
      action: () =>
        void cronApi
          .runScript(ctx.serverId, script.path)
          .then(showTask)
          .catch((reason) => toast(errorText(reason), "error")),
    });
  const paths = system.files.map((f) => (f.target.kind === "file" ? f.target.value : ""));
  const addSystemJob = () => {
    const own = system.files.find((f) => f.target.kind === "file" && f.target.value.startsWith("/etc/cron.d/quarn"));
    ctx.openJobEditor(own ?? newFileListing(), null, paths);
  };
  return (
    <div className="cron-system">
      <div className="row cron-bar">
        <span className="muted grow">
          {system.cronD
            ? "/etc/crontab, /etc/cron.d, the periodic folders and systemd timers."
            : "This server's cron has no /etc/cron.d folder: add jobs to a user's crontab instead (root's for jobs that run as root)."}
        </span>
        {system.cronD && (
          <button className="button primary" onClick={addSystemJob}>
            Add system job
          </button>
        )}
      </div>
      {system.files.map((listing) => (
        <div className="card table-card cron-card" key={listing.title}>
          <div className="row card-head">
            <h3 className="card-title mono">{listing.title}</h3>
            <span className="muted small grow">{plural(listing.jobs.length, "job")}</span>
            <ListingButtons listing={listing} ctx={ctx} />
          </div>
          <VariablesList listing={listing} ctx={ctx} />
          <JobsTable listing={listing} ctx={ctx} empty="No jobs in this file." />
          <UnrecognisedWarning count={listing.unrecognised} />
        </div>
      ))}
      {system.periodic.map((folder) => (
        <div className="card cron-card" key={folder.folder}>
          <div className="card-head">
            <h3 className="card-title mono">{folder.folder}</h3>
          </div>
          <p className="muted small">
            {folder.note}
            {folder.next && folder.next.epoch > now ? ` · next ${folder.next.text}` : ""}
          </p>
          {folder.scripts.length === 0 ? (
            <p className="muted small">No scripts.</p>
          ) : (
            folder.scripts.map((script) => (
              <div className="row cron-script-row" key={script.path}>
                <span className="mono grow">
                  {script.name}
                  {!script.executable && <span className="pill warn-text"> not executable: skipped</span>}
                  {script.ignoredName && <span className="pill warn-text"> name may be skipped by run-parts</span>}
                </span>
                <button className="button" onClick={() => ctx.openScript(script.path)}>
                  View
                </button>
                <button className="button" onClick={() => runScript(script)}>
                  Run now
                </button>
              </div>
            ))
          )}
        </div>
      ))}
      {system.timers.length > 0 && (
        <div className="card table-card cron-card">
          <div className="card-head">
            <h3 className="card-title">systemd timers</h3>
            <span className="muted small">Read-only. {plural(system.timers.length, "timer")} from systemctl.</span>
          </div>
          <table className="grid">
            <thead>
              <tr>
                <th>Timer</th>
                <th>Schedule</th>
                <th>Next</th>
                <th>Last</th>
              </tr>
            </thead>
            <tbody>
              {system.timers.map((t) => (
                <tr key={t.unit}>
                  <td>
                    <span className={`dot ${t.active === "active" ? "dot-ok" : "dot-muted"}`} /> <span className="mono">{t.unit}</span>
                    <div className="small muted">{t.description}</div>
                  </td>
                  <td className="mono small">{t.schedule}</td>
                  <td className="small">{t.next || (t.active === "active" ? "not scheduled" : "inactive")}</td>
                  <td className="small">{t.last || "never"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
