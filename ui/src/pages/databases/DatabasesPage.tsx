// The Databases page: detection with its polling, the engine tabs, the listing of the engine shown
// with the administrator sign-in, the section tabs, and the page's confirmation and task handling.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { databasesApi, needsAuth, type DbEngine, type DetectReply } from "../../api/databases";
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { BackupsSection } from "./BackupsSection";
import { ConfigSection } from "./ConfigSection";
import { LogsSection } from "./LogsSection";
import { RedisOverview } from "./RedisOverview";
import { DataSection } from "./DataSection";
import {
  ADMIN_MESSAGE,
  defaultAdmin,
  engineLabel,
  engineTabs,
  listable,
  recordOf,
  shownEngine,
  signInExplanation,
  tabLabel,
  tabRecord,
  type EngineTab,
  type Section,
} from "./db_view";
import { EngineCard, InstallPanel, UninstallDialog } from "./EngineCard";
import { emptyListing, PageCtx, type Confirmation, type DbPageContext, type ListingState } from "./page_context";
import "./databases.css";

export const POLL_MS = 10_000;

type Listings = Partial<Record<DbEngine, ListingState>>;

export function DatabasesPage({ server }: { server: Server }) {
  const id = server.id;
  const [reply, setReply] = useState<DetectReply | null>(null);
  const [detectError, setDetectError] = useState<string | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [tab, setTab] = useState<EngineTab>("mysql");
  const [section, setSection] = useState<Section>("data");
  const [showSystem, setShowSystem] = useState(false);
  const [listings, setListings] = useState<Listings>({});
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [signInFor, setSignInFor] = useState<DbEngine | null>(null);
  const [uninstallFor, setUninstallFor] = useState<DbEngine | null>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const newestDetect = useNewestOnly();

  // Mirrors of state that the timer and the loads read without waiting for a render.
  const replyRef = useRef<DetectReply | null>(null);
  const listingsRef = useRef<Listings>({});
  const loadingRef = useRef(new Set<DbEngine>());
  const dialogCount = useRef(0);
  const busyRef = useRef<ReadonlySet<string>>(busy);
  const signInRef = useRef<DbEngine | null>(null);
  const engineRef = useRef<DbEngine>("mariadb");

  const detection = reply?.detection ?? null;
  const canSudo = reply?.canSudo ?? true;
  const engine = shownEngine(tab, detection);
  const record = recordOf(detection, engine);
  engineRef.current = engine;

  const updateListing = useCallback((e: DbEngine, change: (l: ListingState) => ListingState) => {
    const next = { ...listingsRef.current, [e]: change(listingsRef.current[e] ?? emptyListing) };
    listingsRef.current = next;
    setListings(next);
  }, []);

  const dropListing = useCallback((e: DbEngine) => {
    const next = { ...listingsRef.current };
    delete next[e];
    listingsRef.current = next;
    setListings(next);
  }, []);

  const mark = useCallback((m: string, on: boolean) => {
    const next = new Set(busyRef.current);
    if (on) next.add(m);
    else next.delete(m);
    busyRef.current = next;
    setBusy(next);
  }, []);

  const openSignIn = useCallback((e: DbEngine) => {
    signInRef.current = e;
    setSignInFor(e);
  }, []);
  const closeSignIn = useCallback(() => {
    signInRef.current = null;
    setSignInFor(null);
  }, []);

  const markNeedsAuth = useCallback(
    (e: DbEngine) => {
      const before = listingsRef.current[e]?.needsAuth ?? false;
      updateListing(e, (l) => ({ ...l, needsAuth: true }));
      if (!before && signInRef.current === null) openSignIn(e);
    },
    [updateListing, openSignIn],
  );

  const refresh = useCallback(async () => {
    const current = newestDetect();
    setDetecting(true);
    try {
      const answer = await databasesApi.detect(id);
      if (!current()) return;
      replyRef.current = answer;
      setReply(answer);
      setDetectError(null);
    } catch (reason) {
      if (current()) setDetectError(errorText(reason));
    } finally {
      if (current()) setDetecting(false);
    }
  }, [id, newestDetect]);

  const load = useCallback(
    (e: DbEngine, quiet: boolean) => {
      if (!listable(replyRef.current?.detection ?? null, e)) return;
      if (loadingRef.current.has(e)) return;
      if (quiet && listingsRef.current[e]?.needsAuth) return;
      loadingRef.current.add(e);
      updateListing(e, (l) => ({ ...l, loading: true }));
      databasesApi.load(id, e).then(
        (data) => {
          loadingRef.current.delete(e);
          updateListing(e, () => ({ data, error: null, needsAuth: false, loading: false }));
        },
        (reason) => {
          loadingRef.current.delete(e);
          if (needsAuth(reason)) {
            updateListing(e, (l) => ({ ...l, loading: false, error: null }));
            markNeedsAuth(e);
            return;
          }
          updateListing(e, (l) => ({
            ...l,
            loading: false,
            error: !quiet || l.data === null ? errorText(reason) : l.error,
          }));
        },
      );
    },
    [id, updateListing, markNeedsAuth],
  );

  const reload = useCallback((quiet = false) => load(engineRef.current, quiet), [load]);

  const fail = useCallback(
    (error: unknown) => {
      if (needsAuth(error)) markNeedsAuth(engineRef.current);
      return errorText(error);
    },
    [markNeedsAuth],
  );

  const task = useCallback(
    async (start: () => Promise<string>) => {
      mark("task", true);
      try {
        const taskId = await start();
        showTask(taskId);
        const ended = await waitForTask(taskId);
        return ended.status === "completed";
      } catch (reason) {
        toast(errorText(reason), "error");
        return false;
      } finally {
        mark("task", false);
        void refresh();
      }
    },
    [mark, refresh],
  );

  const dialogOpened = useCallback(() => {
    dialogCount.current++;
    return () => {
      dialogCount.current--;
    };
  }, []);

  // Page start: nothing of another server's page is kept.
  useEffect(() => {
    replyRef.current = null;
    listingsRef.current = {};
    loadingRef.current = new Set();
    setReply(null);
    setListings({});
    setDetectError(null);
    void refresh();
  }, [refresh]);

  const hasDetection = detection !== null;
  useEffect(() => {
    if (hasDetection) load(engine, false);
  }, [hasDetection, engine, record.isActive, record.installed, load]);

  useEffect(() => {
    const timer = setInterval(() => {
      if (dialogCount.current > 0 || busyRef.current.has("task") || document.visibilityState !== "visible") return;
      void refresh().then(() => load(engineRef.current, true));
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [refresh, load]);

  useEffect(() => {
    if (engine === "redis" && section === "backups") setSection("data");
  }, [engine, section]);

  const context = useMemo<DbPageContext | null>(
    () =>
      detection && {
        server,
        detection,
        canSudo,
        signedIn: reply?.signedIn ?? {},
        installBlockers: reply?.installBlockers ?? {},
        engine,
        record,
        listing: listings[engine] ?? emptyListing,
        showSystem,
        confirm: setConfirmation,
        reload,
        refresh,
        fail,
        task,
        busy,
        mark,
        openSignIn,
        openUninstall: setUninstallFor,
        dropListing,
        dialogOpened,
      },
    [server, detection, canSudo, reply, engine, record, listings, showSystem, reload, refresh, fail, task, busy, mark, openSignIn, dropListing, dialogOpened],
  );

  const sections: [Section, string][] =
    engine === "redis"
      ? [
          ["data", "Overview"],
          ["config", "Config"],
          ["logs", "Logs"],
        ]
      : [
          ["data", "Databases & users"],
          ["backups", "Backups"],
          ["config", "Config"],
          ["logs", "Logs"],
        ];

  return (
    <div className="page db-page">
      <div className="page-head row">
        <h1>Databases</h1>
        {detection && <span className="muted">{detection.host.osName}</span>}
        {reply && !canSudo && (
          <span className="pill warn-pill" title={ADMIN_MESSAGE}>
            no sudo
          </span>
        )}
        <span className="spacer" />
        {detection && canSudo && <CheckUpdates id={id} busy={busy.has("updates")} mark={mark} refresh={refresh} />}
        <button
          className="icon-button"
          title="Refresh"
          aria-label="Refresh"
          onClick={() => void refresh().then(() => reload())}
        >
          {detecting ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      <div className="segmented db-tabs" role="tablist" aria-label="Database engines">
        {engineTabs.map((t) => {
          const r = tabRecord(t, detection);
          return (
            <button key={t} role="tab" aria-selected={tab === t} className={tab === t ? "on" : ""} onClick={() => setTab(t)}>
              {r && <span className={`dot dot-${r.isActive ? "ok" : "warn"}`} />} {tabLabel(t, detection)}
              {r?.updateVersion && <Icon name="update" size={12} />}
            </button>
          );
        })}
      </div>
      <div className="page-body">
        {!context ? (
          detectError !== null ? (
            <ErrorBox>{detectError}</ErrorBox>
          ) : (
            <p className="muted">
              <Spinner /> Checking which database servers are installed…
            </p>
          )
        ) : (
          <PageCtx.Provider value={context}>
            {!canSudo && (
              <InfoBox>
                {ADMIN_MESSAGE} Installing, service control, backups and config editing are disabled; databases can still be managed by signing in with a database administrator account.
              </InfoBox>
            )}
            {detectError !== null && <ErrorBox>{detectError}</ErrorBox>}
            {record.installed ? (
              <>
                <EngineCard />
                <div className="row db-sections">
                  <div className="segmented" role="tablist" aria-label="Sections">
                    {sections.map(([s, label]) => (
                      <button key={s} role="tab" aria-selected={section === s} className={section === s ? "on" : ""} onClick={() => setSection(s)}>
                        {label}
                      </button>
                    ))}
                  </div>
                  {engine !== "redis" && (section === "data" || section === "backups") && (
                    <label className="check">
                      <input type="checkbox" checked={showSystem} onChange={(e) => setShowSystem(e.target.checked)} /> Show system databases &amp; users
                    </label>
                  )}
                </div>
                {section === "data" && engine !== "redis" && <DataSection />}
                {section === "backups" && engine !== "redis" && <BackupsSection key={engine} />}
                {section === "config" && <ConfigSection key={engine} />}
                {section === "data" && engine === "redis" && <RedisOverview />}
                {section === "logs" && <LogsSection key={engine} />}
              </>
            ) : (
              <InstallPanel tab={tab} />
            )}
            {uninstallFor && <UninstallDialog engine={uninstallFor} onClose={() => setUninstallFor(null)} />}
          </PageCtx.Provider>
        )}
      </div>
      {confirmation && (
        <ConfirmModal
          title={confirmation.title}
          message={confirmation.message}
          confirmLabel={confirmation.label}
          danger={confirmation.danger}
          onConfirm={confirmation.action}
          onClose={() => setConfirmation(null)}
        />
      )}
      {signInFor && context && (
        <SignInDialog
          engine={signInFor}
          canSudo={canSudo}
          onClose={closeSignIn}
          onSignedIn={() => {
            const e = signInFor;
            closeSignIn();
            updateListing(e, (l) => ({ ...l, needsAuth: false, error: null }));
            void refresh().then(() => load(e, false));
          }}
          serverId={id}
        />
      )}
    </div>
  );
}

function CheckUpdates(props: { id: string; busy: boolean; mark: (m: string, on: boolean) => void; refresh: () => Promise<void> }) {
  const check = () => {
    props.mark("updates", true);
    databasesApi
      .checkUpdates(props.id)
      .then(
        (text) => {
          toast(text, "info");
          void props.refresh();
        },
        (reason) => toast(errorText(reason), "error"),
      )
      .finally(() => props.mark("updates", false));
  };
  return (
    <button className="button" disabled={props.busy} onClick={check}>
      {props.busy ? <Spinner /> : <Icon name="update" />} Check for updates
    </button>
  );
}

function SignInDialog(props: { serverId: string; engine: DbEngine; canSudo: boolean; onClose: () => void; onSignedIn: () => void }) {
  const label = engineLabel(props.engine);
  const [user, setUser] = useState(defaultAdmin(props.engine));
  const [password, setPassword] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = user !== "" && password !== "" && !working;
  const signIn = () => {
    if (!ready) return;
    setWorking(true);
    setError(null);
    databasesApi.signIn(props.serverId, props.engine, user, password).then(
      () => props.onSignedIn(),
      (reason) => {
        setWorking(false);
        setError(errorText(reason));
      },
    );
  };
  return (
    <Modal
      title={`Sign in to ${label}`}
      width={460}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!ready} onClick={signIn}>
            {working && <Spinner />} Sign in
          </button>
        </>
      }
    >
      <div className="form">
        <p>{signInExplanation(props.engine, props.canSudo)}</p>
        <label className="field">
          <span className="field-label">Administrator</span>
          <input className="input" value={user} placeholder={defaultAdmin(props.engine)} onChange={(e) => setUser(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">Password</span>
          <input
            className="input"
            type="password"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <p className="muted small">Kept in memory for this session only. It is sent to the server over SSH on standard input, never on a command line.</p>
        {error && <ErrorBox>{<span className="pre-line">{error}</span>}</ErrorBox>}
      </div>
    </Modal>
  );
}

