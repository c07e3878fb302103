// The Cron jobs page: the login's own crontab, other users' crontabs and the system's scheduled
// work, with the cron service state, the server clock and the run log.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cronApi, type CronHeader, type CrontabEnvVar, type CrontabJob, type CrontabListing, type CrontabOwners, type Edit, type Target } from "../../api/cron";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { viewStore } from "../../state/view";
import type { ConfirmRequest, CronPageContext } from "./cron_context";
import { CrontabView, ListingButtons } from "./CrontabView";
import { clockOffset, plural, serverTimeText, targetKey } from "./cron_view";
import { JobEditor, RawEditor, VariableEditor } from "./Editors";
import { RunLog } from "./RunLog";
import { ScriptView, SystemTab } from "./SystemTab";
import "./cron.css";

type Tab = "mine" | "others" | "system";

const firstTab = (hint: string | null): Tab => (hint === "others" || hint === "system" ? hint : "mine");

function useListing(ctx: CronPageContext, target: Target | null) {
  const [listing, setListing] = useState<CrontabListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const key = target ? targetKey(target) : "";
  const begin = useNewestOnly();
  const shownKey = useRef("");
  useEffect(() => {
    if (!target) return;
    if (shownKey.current !== key) {
      shownKey.current = key;
      setListing(null);
    }
    const newest = begin();
    cronApi.read(ctx.serverId, target).then(
      (answer) => {
        if (!newest()) return;
        setListing(answer);
        setError(null);
      },
      (reason) => newest() && setError(errorText(reason)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ctx.serverId, key, ctx.version, begin]);
  return { listing, error };
}

function jobCount(listing: CrontabListing) {
  const enabled = listing.jobs.filter((j) => j.enabled).length;
  return `${plural(listing.jobs.length, "job")}, ${enabled} enabled`;
}

function MyJobs({ ctx }: { ctx: CronPageContext }) {
  const target = useMemo<Target>(() => ({ kind: "mine" }), []);
  const { listing, error } = useListing(ctx, target);
  return (
    <>
      <div className="row cron-bar">
        <span className="pill">{ctx.header.me} (you)</span>
        {listing && <span className="muted grow">{jobCount(listing)}</span>}
        {listing && <ListingButtons listing={listing} ctx={ctx} />}
      </div>
      {error && <ErrorBox>Could not read your crontab: {error}</ErrorBox>}
      {!listing ? !error && <Spinner /> : <CrontabView listing={listing} owner={ctx.header.me} ctx={ctx} />}
    </>
  );
}

function OtherUsers({ ctx }: { ctx: CronPageContext }) {
  const [owners, setOwners] = useState<CrontabOwners | null>(null);
  const [ownersError, setOwnersError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const begin = useNewestOnly();
  useEffect(() => {
    const newest = begin();
    cronApi.users(ctx.serverId).then(
      (answer) => {
        if (!newest()) return;
        setOwners(answer);
        setOwnersError(null);
        setChosen((c) => c ?? answer.withCrontab[0] ?? null);
      },
      (reason) => newest() && setOwnersError(errorText(reason)),
    );
  }, [ctx.serverId, ctx.version, begin]);
  const target = useMemo<Target | null>(() => (chosen ? { kind: "user", value: chosen } : null), [chosen]);
  const { listing, error } = useListing(ctx, target);
  if (ownersError) return <ErrorBox>{ownersError}</ErrorBox>;
  if (!owners) return <Spinner />;
  const n = owners.withCrontab.length;
  return (
    <>
      <div className="row cron-bar">
        <select className="input select" aria-label="User" value={chosen ?? ""} onChange={(e) => setChosen(e.target.value)}>
          {!chosen && <option value="">Choose a user…</option>}
          <optgroup label="Users with a crontab">
            {owners.withCrontab.map((u) => (
              <option key={u}>{u}</option>
            ))}
          </optgroup>
          <optgroup label="No crontab yet">
            {owners.others.map((u) => (
              <option key={u}>{u}</option>
            ))}
          </optgroup>
        </select>
        <span className="muted grow">{`${n} other user${n === 1 ? " has" : "s have"} a crontab`}</span>
        {listing && <ListingButtons listing={listing} ctx={ctx} />}
      </div>
      {!chosen ? (
        <div className="empty-state">
          <h2>No other user has a crontab</h2>
          {owners.others.length > 0 && <p className="muted">Pick a user above to create one for them.</p>}
        </div>
      ) : error ? (
        <ErrorBox>
          Could not read the crontab of {chosen}: {error}
        </ErrorBox>
      ) : !listing ? (
        <Spinner />
      ) : (
        <CrontabView listing={listing} owner={chosen} ctx={ctx} />
      )}
    </>
  );
}

function ServiceState({ serverId, header, onHeader }: { serverId: string; header: CronHeader; onHeader: (h: CronHeader) => void }) {
  const [starting, setStarting] = useState(false);
  const unit = header.serviceUnit || "cron";
  const canStart = header.hasSystemd && header.serviceUnit !== "";
  const start = () => {
    setStarting(true);
    cronApi
      .startService(serverId)
      .then((h) => {
        onHeader(h);
        toast(`${unit} was started and enabled at boot.`, "ok");
      })
      .catch((reason) => toast(`Could not start ${unit}: ${errorText(reason)}`, "error"))
      .finally(() => setStarting(false));
  };
  if (header.serviceActive)
    return (
      <>
        <span className="pill success-text">{unit} running</span>
        {!header.serviceEnabled && canStart && (
          <>
            <span className="pill warn-text">not enabled at boot</span>
            <button className="button" disabled={starting} onClick={start}>
              Enable
            </button>
          </>
        )}
      </>
    );
  return (
    <>
      <span className="pill danger-text">{unit} is not running</span>
      {canStart && (
        <button className="button" disabled={starting} onClick={start}>
          Start and enable
        </button>
      )}
    </>
  );
}

type Dialog =
  | { kind: "job"; listing: CrontabListing; job: CrontabJob | null; files?: string[] }
  | { kind: "variable"; listing: CrontabListing; variable: CrontabEnvVar | null }
  | { kind: "raw"; listing: CrontabListing }
  | { kind: "log"; job: CrontabJob | null }
  | { kind: "script"; path: string };

export function CronPage({ server }: { server: Server }) {
  const [tab, setTab] = useState<Tab>(() => firstTab(viewStore.get().devTab));
  const [header, setHeader] = useState<CronHeader | null>(null);
  const [headerError, setHeaderError] = useState<string | null>(null);
  const [offset, setOffset] = useState(0);
  const [version, setVersion] = useState(0);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [, setTick] = useState(0);
  const begin = useNewestOnly();

  const readHeader = useCallback(() => {
    const newest = begin();
    const t0 = Date.now();
    return cronApi.header(server.id).then(
      (h) => {
        if (!newest()) return;
        setOffset(clockOffset(h.serverEpoch, t0, Date.now()));
        setHeader(h);
        setHeaderError(null);
      },
      (reason) => newest() && setHeaderError(errorText(reason)),
    );
  }, [server.id, begin]);

  useEffect(() => {
    setHeader(null);
    void readHeader();
  }, [readHeader]);

  const dialogOpen = dialog !== null || confirm !== null;
  useEffect(() => {
    const timer = setInterval(() => {
      if (dialogOpen || document.visibilityState !== "visible") return;
      void readHeader();
      setVersion((v) => v + 1);
    }, 20_000);
    return () => clearInterval(timer);
  }, [dialogOpen, readHeader]);

  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, []);

  const now = useCallback(() => Date.now() / 1000 + offset, [offset]);

  const change = useCallback(
    async (listing: CrontabListing, edit: Edit, message: string) => {
      setBusy(true);
      try {
        const next = await cronApi.edit(server.id, listing.target, listing.text, edit);
        toast(`${message} · ${next.title}`, "ok");
        return next;
      } finally {
        setVersion((v) => v + 1);
        setBusy(false);
      }
    },
    [server.id],
  );

  const ctx: CronPageContext | null = header && {
    serverId: server.id,
    header,
    now,
    version,
    busy,
    change,
    openJobEditor: (listing, job, files) => setDialog({ kind: "job", listing, job, files }),
    openVariableEditor: (listing, variable) => setDialog({ kind: "variable", listing, variable }),
    openRawEditor: (listing) => setDialog({ kind: "raw", listing }),
    openRunLog: (job) => setDialog({ kind: "log", job }),
    openScript: (path) => setDialog({ kind: "script", path }),
    confirm: setConfirm,
  };

  const install = () =>
    cronApi
      .install(server.id)
      .then((task) => {
        showTask(task);
        return waitForTask(task);
      })
      .then(() => readHeader())
      .catch((reason) => toast(errorText(reason), "error"));

  const close = () => setDialog(null);
  return (
    <div className="page cron-page">
      <div className="page-head">
        <h1>Cron jobs</h1>
        <div className="segmented" role="radiogroup" aria-label="Crontabs">
          {(
            [
              ["mine", "My jobs"],
              ["others", "Other users"],
              ["system", "System jobs"],
            ] as const
          ).map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
        {header?.crontabInstalled && <ServiceState serverId={server.id} header={header} onHeader={setHeader} />}
        <span className="grow" />
        {header && (
          <span className="muted small cron-clock" title="The server's clock: schedules run on this time">
            {header.zoneLabel || "Server time"} · {serverTimeText(Math.floor(now()), header)}
          </span>
        )}
        <button className="button" disabled={!header} onClick={() => setDialog({ kind: "log", job: null })}>
          Run log
        </button>
        <button
          className="icon-button"
          title="Refresh"
          aria-label="Refresh"
          onClick={() => {
            void readHeader();
            setVersion((v) => v + 1);
          }}
        >
          {busy ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      <div className="page-body">
        {headerError && <ErrorBox>Could not read the cron status: {headerError}</ErrorBox>}
        {!header || !ctx ? (
          !headerError && <Spinner />
        ) : !header.crontabInstalled ? (
          <div className="empty-state">
            <h2>cron is not installed on this server</h2>
            <p className="muted">The crontab command was not found. Install the cron package to schedule jobs.</p>
            <button className="button primary" onClick={() => void install()}>
              Install cron
            </button>
          </div>
        ) : tab === "mine" ? (
          <MyJobs ctx={ctx} />
        ) : tab === "others" ? (
          <OtherUsers ctx={ctx} />
        ) : (
          <SystemTab ctx={ctx} />
        )}
      </div>
      {ctx && dialog?.kind === "job" && <JobEditor ctx={ctx} listing={dialog.listing} job={dialog.job} files={dialog.files} onClose={close} />}
      {ctx && dialog?.kind === "variable" && <VariableEditor ctx={ctx} listing={dialog.listing} variable={dialog.variable} onClose={close} />}
      {ctx && dialog?.kind === "raw" && <RawEditor ctx={ctx} listing={dialog.listing} onClose={close} />}
      {ctx && dialog?.kind === "log" && <RunLog ctx={ctx} job={dialog.job} onClose={close} />}
      {dialog?.kind === "script" && <ScriptView serverId={server.id} path={dialog.path} onClose={close} />}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={<span className="pre-line">{confirm.message}</span>}
          confirmLabel={confirm.button}
          danger={confirm.danger}
          onConfirm={confirm.action}
          onClose={() => setConfirm(null)}
        />
      )}
    </div>
  );
}
