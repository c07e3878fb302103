// The three dialogs that change a crontab: one job (with the simple schedule form and a live
// preview), one variable, and the whole text.
import { useEffect, useRef, useState } from "react";
import { cronApi, type CrontabEnvVar, type CrontabJob, type CrontabListing, type SchedulePreview, type SimpleSchedule } from "../../api/cron";
import { CodeEditor } from "../../frame/code_editor";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import type { CronPageContext } from "./cron_context";
import {
  cronFileNameValid,
  envProblem,
  formFromDetected,
  hasUnescapedPercent,
  initialForm,
  scheduleKinds,
  scheduleToSend,
  suspectMessage,
  userNameValid,
  type ScheduleForm,
} from "./cron_view";

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const two = (n: number) => String(n).padStart(2, "0");

function NumberChoice(props: { label: string; value: number; from: number; to: number; pad?: boolean; onChange: (v: number) => void }) {
  return (
    <select className="input select" aria-label={props.label} value={props.value} onChange={(e) => props.onChange(Number(e.target.value))}>
      {range(props.from, props.to).map((v) => (
        <option key={v} value={v}>
          {props.pad ? two(v) : v}
        </option>
      ))}
    </select>
  );
}

const weekButtons: [number, string][] = [
  [1, "Mon"],
  [2, "Tue"],
  [3, "Wed"],
  [4, "Thu"],
  [5, "Fri"],
  [6, "Sat"],
  [0, "Sun"],
];

function ScheduleRow({ form, setForm }: { form: ScheduleForm; setForm: (f: ScheduleForm) => void }) {
  const set = (patch: Partial<ScheduleForm>) => setForm({ ...form, ...patch });
  const time = (
    <>
      <NumberChoice label="Hour" value={form.hour} from={0} to={23} pad onChange={(hour) => set({ hour })} />:
      <NumberChoice label="Minute" value={form.minute} from={0} to={59} pad onChange={(minute) => set({ minute })} />
    </>
  );
  return (
    <div className="cron-schedule">
      <div className="row">
        <select className="input select" aria-label="Schedule" value={form.kind} onChange={(e) => set({ kind: e.target.value as ScheduleForm["kind"] })}>
          {scheduleKinds.map(([kind, label]) => (
            <option key={kind} value={kind}>
              {label}
            </option>
          ))}
        </select>
        {form.kind === "everyMinutes" && (
          <>
            every <NumberChoice label="Minutes" value={form.n} from={1} to={59} onChange={(n) => set({ n })} /> minutes
          </>
        )}
        {form.kind === "hourly" && (
          <>
            at minute <NumberChoice label="Minute" value={form.minute} from={0} to={59} onChange={(minute) => set({ minute })} />
          </>
        )}
        {(form.kind === "daily" || form.kind === "weekly") && <>at {time}</>}
        {form.kind === "monthly" && (
          <>
            on day <NumberChoice label="Day" value={form.day} from={1} to={31} onChange={(day) => set({ day })} /> at {time}
          </>
        )}
        {form.kind === "custom" && (
          <input
            className="input mono grow"
            aria-label="Expression"
            value={form.custom}
            placeholder="minute hour day-of-month month day-of-week, e.g. */15 9-17 * * 1-5"
            onChange={(e) => set({ custom: e.target.value })}
          />
        )}
      </div>
      {form.kind === "weekly" && (
        <div className="row cron-days">
          {weekButtons.map(([value, label]) => (
            <button
              key={value}
              className={form.days.includes(value) ? "button primary" : "button"}
              aria-pressed={form.days.includes(value)}
              onClick={() => set({ days: form.days.includes(value) ? form.days.filter((d) => d !== value) : [...form.days, value] })}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function PreviewLine({ preview }: { preview: SchedulePreview | null }) {
  if (!preview) return <p className="muted small">…</p>;
  if (preview.error) return <p className="danger-text small cron-preview">{preview.error}</p>;
  return (
    <div className="small cron-preview">
      <span className="strong">{preview.summary}</span> <span className="mono muted">{preview.expression}</span>
      {!preview.isReboot && (
        <div className="muted">
          {preview.next.length === 0
            ? "This schedule never matches a real date."
            : `Next runs (${preview.zoneLabel || "server time"}): ${preview.next.map((r) => r.text).join("  ·  ")}`}
        </div>
      )}
    </div>
  );
}

export function JobEditor(props: { ctx: CronPageContext; listing: CrontabListing; job: CrontabJob | null; files?: string[]; onClose: () => void }) {
  const { ctx, listing, job } = props;
  const system = listing.target.kind === "file";
  const openedPath = listing.target.kind === "file" ? listing.target.value : "";
  const [form, setForm] = useState<ScheduleForm>(() => initialForm(job ? job.expression : null));
  const [detected, setDetected] = useState<SimpleSchedule | null>(null);
  const [command, setCommand] = useState(job?.command ?? "");
  const [label, setLabel] = useState(job?.label ?? "");
  const [user, setUser] = useState(job?.user ?? "root");
  const [file, setFile] = useState(openedPath || "__new__");
  const [newName, setNewName] = useState("quarn-jobs");
  const [preview, setPreview] = useState<SchedulePreview | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!job) return;
    cronApi.detect(job.expression).then(
      (answer) => {
        setDetected(answer);
        setForm((f) => formFromDetected(f, answer));
      },
      () => {},
    );
  }, [job]);

  const schedule = scheduleToSend(form, detected, job ? job.expression : null);
  const scheduleText = JSON.stringify(schedule);
  useEffect(() => {
    const timer = setTimeout(() => {
      cronApi.preview(ctx.serverId, JSON.parse(scheduleText) as SimpleSchedule).then(setPreview, () => {});
    }, 150);
    return () => clearTimeout(timer);
  }, [scheduleText, ctx.serverId]);

  const fileChoices = [...(props.files ?? [])];
  if (openedPath && !fileChoices.includes(openedPath)) fileChoices.push(openedPath);

  const save = async () => {
    setMessage(null);
    const cmd = command.trim();
    if (/[\r\n]/.test(cmd)) return setMessage("A cron command must be a single line.");
    if (!preview || preview.error) return;
    let target = listing;
    const runAs = user.trim();
    if (system) {
      if (!userNameValid(runAs)) return setMessage("Enter the user the job runs as, for example root or www-data.");
      if (!job) {
        if (file === "__new__") {
          const name = newName.trim();
          if (!cronFileNameValid(name)) return setMessage("File names in /etc/cron.d may only contain letters, digits, - and _ (cron ignores other names).");
          const path = `/etc/cron.d/${name}`;
          target = { target: { kind: "file", value: path }, title: path, text: "", exists: false, jobs: [], environment: [], unrecognised: 0 };
        } else if (file !== openedPath) {
          try {
            target = await cronApi.read(ctx.serverId, { kind: "file", value: file });
          } catch (reason) {
            return setMessage(errorText(reason));
          }
        }
      }
    }
    setBusy(true);
    try {
      if (system && !(await cronApi.userExists(ctx.serverId, runAs))) {
        setMessage(`The user ${runAs} does not exist on this server.`);
        return;
      }
      if (target.target.kind === "file" && !target.exists && target.text === "") {
        target = await cronApi.read(ctx.serverId, target.target).catch(() => target);
      }
      const fields = { expression: preview.expression, user: system ? runAs : null, command: cmd, label: label === "" ? null : label };
      if (job) await ctx.change(target, { op: "update", line: job.line, ...fields }, "Job saved");
      else await ctx.change(target, { op: "add", ...fields }, "Job added");
      props.onClose();
    } catch (reason) {
      setMessage(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const canSave = !!preview && !preview.error && command.trim() !== "" && !busy;
  return (
    <Modal
      title={job ? "Edit job" : system ? "Add system job" : "Add job"}
      width={640}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!canSave} onClick={() => void save()}>
            {busy && <Spinner />} {job ? "Save" : "Add job"}
          </button>
        </>
      }
    >
      <div className="form">
        <ScheduleRow form={form} setForm={setForm} />
        <PreviewLine preview={preview} />
        <label className="field">
          <span className="field-label">Command</span>
          <input
            className="input mono"
            autoFocus
            aria-label="Command"
            value={command}
            placeholder="/usr/local/bin/backup.sh >> /var/log/backup.log 2>&1"
            onChange={(e) => setCommand(e.target.value)}
          />
        </label>
        {hasUnescapedPercent(command) && (
          <p className="warn-text small">
            cron treats % specially: everything after the first % is sent to the command as input. Write \% for a literal percent sign (for example date +\%F).
          </p>
        )}
        <label className="field">
          <span className="field-label">Label</span>
          <input className="input" aria-label="Label" value={label} placeholder="Optional, shown above the job as a comment" onChange={(e) => setLabel(e.target.value)} />
        </label>
        {system && (
          <label className="field">
            <span className="field-label">Runs as</span>
            <input className="input mono" aria-label="Runs as" value={user} placeholder="root" onChange={(e) => setUser(e.target.value)} />
          </label>
        )}
        {system && !job && (
          <label className="field">
            <span className="field-label">File</span>
            <select className="input select" aria-label="File" value={file} onChange={(e) => setFile(e.target.value)}>
              <option value="__new__">New file in /etc/cron.d</option>
              {fileChoices.map((path) => (
                <option key={path} value={path}>
                  {path}
                </option>
              ))}
            </select>
            {file === "__new__" && <input className="input mono" aria-label="New file name" value={newName} onChange={(e) => setNewName(e.target.value)} />}
          </label>
        )}
        {message && <ErrorBox>{<span className="pre-line">{message}</span>}</ErrorBox>}
      </div>
    </Modal>
  );
}

export function VariableEditor(props: { ctx: CronPageContext; listing: CrontabListing; variable: CrontabEnvVar | null; onClose: () => void }) {
  const { ctx, listing, variable } = props;
  const [name, setName] = useState(variable?.name ?? "");
  const [value, setValue] = useState(variable?.value ?? "");
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const quick = (n: string) => {
    setName(n);
    if (value === "") setValue(n === "PATH" ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" : n === "SHELL" ? "/bin/bash" : "");
  };
  const save = async () => {
    const trimmed = name.trim();
    const problem = envProblem(trimmed, value);
    if (problem) return setMessage(problem);
    setBusy(true);
    try {
      await ctx.change(listing, variable ? { op: "setEnv", line: variable.line, name: trimmed, value } : { op: "addEnv", name: trimmed, value }, "Variable saved");
      props.onClose();
    } catch (reason) {
      setMessage(errorText(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={variable ? "Edit variable" : "Add variable"}
      width={520}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={busy || name.trim() === ""} onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <div className="form">
        <p className="muted small">Variables apply to the jobs below them in the {listing.title}. cron does not expand $VARIABLES inside values.</p>
        {!variable && (
          <div className="row">
            {["MAILTO", "PATH", "SHELL"].map((n) => (
              <button key={n} className="button" onClick={() => quick(n)}>
                {n}
              </button>
            ))}
          </div>
        )}
        <label className="field">
          <span className="field-label">Name</span>
          <input className="input mono" autoFocus aria-label="Name" value={name} placeholder="MAILTO" onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">Value</span>
          <input className="input mono" aria-label="Value" value={value} placeholder="Leave empty for an empty value" onChange={(e) => setValue(e.target.value)} />
        </label>
        {message && <ErrorBox>{message}</ErrorBox>}
      </div>
    </Modal>
  );
}

export function RawEditor(props: { ctx: CronPageContext; listing: CrontabListing; onClose: () => void }) {
  const { ctx } = props;
  const dark = useStore(viewStore).theme === "dark";
  const [baseline, setBaseline] = useState(props.listing);
  const [text, setText] = useState(props.listing.text);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const warned = useRef<string | null>(null);
  const system = baseline.target.kind === "file";
  const save = async () => {
    if (busy) return;
    const edited = text.replace(/\r\n/g, "\n");
    setMessage(null);
    setBusy(true);
    try {
      const lines = await cronApi.suspect(baseline.text, edited, baseline.target);
      if (lines.length > 0 && warned.current !== edited) {
        warned.current = edited;
        setMessage(suspectMessage(lines));
        return;
      }
      await ctx.change(baseline, { op: "raw", text: edited }, "Crontab saved");
      props.onClose();
    } catch (reason) {
      const error = errorText(reason);
      setMessage(error);
      if (error.includes("changed on the server")) cronApi.read(ctx.serverId, baseline.target).then(setBaseline, () => {});
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      title={`Edit raw: ${baseline.title}`}
      width={760}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={busy || text === baseline.text} onClick={() => void save()}>
            {busy && <Spinner />} Save crontab
          </button>
        </>
      }
    >
      <div className="form">
        <p className="muted small">Format: minute hour day-of-month month day-of-week {system ? "user " : ""}command. Lines starting with # are comments.</p>
        <div className="cron-raw">
          <CodeEditor text={props.listing.text} fileName="crontab.sh" dark={dark} onChange={setText} onSave={() => void save()} />
        </div>
        {message && <ErrorBox>{<span className="pre-line">{message}</span>}</ErrorBox>}
        <p className="muted small">The current version is copied to ~/.quarn/crontab-backups on the server before saving (the last 20 are kept).</p>
      </div>
    </Modal>
  );
}
