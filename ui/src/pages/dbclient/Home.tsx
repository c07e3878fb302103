// The home screen: the server's saved connections and what the probe found on the server
// (suggested local connections, SQLite quick open, the engines' command-line clients).
import { useCallback, useEffect, useState } from "react";
import {
  dbclientApi,
  type DbClientProbe,
  type DbClientTool,
  type DbConnection,
  type DbConnectionItem,
} from "../../api/dbclient";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { showTask, waitForTask } from "../../state/tasks";
import { ConnectionForm } from "./ConnectionForm";
import { PasswordPrompt } from "./PasswordPrompt";
import { QuestionModal, type Question } from "./Question";
import {
  blankConnection,
  canQuickOpen,
  engineBadge,
  installMessage,
  needsPrompt,
  quickOpenConnection,
  savedLine,
  suggestionLine,
} from "./rules";

type TestState = { kind: "testing" } | { kind: "ok"; ms: number } | { kind: "failed"; message: string };

export function Home({ server, onOpen }: { server: Server; onOpen: (connection: DbConnection) => void }) {
  const serverId = server.id;
  const [items, setItems] = useState<DbConnectionItem[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [probe, setProbe] = useState<DbClientProbe | null>(null);
  const [probeError, setProbeError] = useState<string | null>(null);
  const [probing, setProbing] = useState(false);
  const [tests, setTests] = useState<Record<string, TestState>>({});
  const [form, setForm] = useState<DbConnection | null>(null);
  const [prompt, setPrompt] = useState<DbConnection | null>(null);
  const [confirmation, setConfirmation] = useState<Question | null>(null);
  const [quickPath, setQuickPath] = useState("");
  const [quickRoot, setQuickRoot] = useState(false);
  const [quickBusy, setQuickBusy] = useState(false);
  const [quickError, setQuickError] = useState<string | null>(null);
  const newestList = useNewestOnly();
  const newestProbe = useNewestOnly();

  const loadList = useCallback(() => {
    const current = newestList();
    dbclientApi.list(serverId).then(
      (answer) => {
        if (!current()) return;
        setItems(answer);
        setListError(null);
      },
      (reason) => current() && setListError(errorText(reason)),
    );
  }, [serverId, newestList]);

  const runProbe = useCallback(() => {
    const current = newestProbe();
    setProbing(true);
    dbclientApi.probe(serverId).then(
      (answer) => {
        if (!current()) return;
        setProbe(answer);
        setProbeError(null);
        setProbing(false);
      },
      (reason) => {
        if (!current()) return;
        setProbeError(errorText(reason));
        setProbing(false);
      },
    );
  }, [serverId, newestProbe]);

  const reload = useCallback(() => {
    loadList();
    runProbe();
  }, [loadList, runProbe]);

  useEffect(reload, [reload]);

  const connect = (item: DbConnectionItem) => {
    if (needsPrompt(item)) setPrompt(item.connection);
    else onOpen(item.connection);
  };

  const test = (item: DbConnectionItem) => {
    if (needsPrompt(item)) {
      setForm(item.connection);
      return;
    }
    const id = item.connection.id;
    setTests((t) => ({ ...t, [id]: { kind: "testing" } }));
    dbclientApi.test(item.connection, null).then(
      (ms) => setTests((t) => ({ ...t, [id]: { kind: "ok", ms } })),
      (reason) => setTests((t) => ({ ...t, [id]: { kind: "failed", message: errorText(reason) } })),
    );
  };

  const remove = (item: DbConnectionItem) =>
    setConfirmation({
      title: "Delete connection?",
      message: `"${item.connection.name}" is removed from Quarn. Nothing changes on the server.`,
      label: "Delete",
      danger: true,
      action: () => {
        dbclientApi.remove(item.connection.id).then(reload, (reason) => toast(errorText(reason), "error"));
      },
    });

  const addSuggestion = (connection: DbConnection, andConnect: boolean) => {
    dbclientApi.save(connection, null).then(
      (item) => {
        reload();
        if (andConnect) connect(item);
      },
      (reason) => toast(errorText(reason), "error"),
    );
  };

  const install = (tool: DbClientTool) => {
    const pkg = tool.package!;
    setConfirmation({
      title: `Install ${pkg}?`,
      message: installMessage(tool.engine, server.name, probe?.info.packageManager ?? null),
      label: "Install",
      action: () => {
        dbclientApi.installClient(serverId, tool.engine).then(
          (taskId) => {
            showTask(taskId);
            void waitForTask(taskId).then(runProbe);
          },
          (reason) => toast(errorText(reason), "error"),
        );
      },
    });
  };

  const quickOpen = () => {
    if (!canQuickOpen(quickPath) || quickBusy) return;
    const connection = quickOpenConnection(serverId, quickPath, quickRoot);
    setQuickBusy(true);
    setQuickError(null);
    dbclientApi
      .test(connection, "")
      .then(() => dbclientApi.save(connection, null))
      .then(
        (item) => {
          setQuickBusy(false);
          setQuickPath("");
          reload();
          onOpen(item.connection);
        },
        (reason) => {
          setQuickBusy(false);
          setQuickError(errorText(reason));
        },
      );
  };

  return (
    <div className="page dbc-page">
      <div className="page-head row">
        <h1>Database Client</h1>
        <span className="spacer" />
        <button className="button primary" onClick={() => setForm(blankConnection(serverId))}>
          <Icon name="add" /> New connection
        </button>
        <button
          className="icon-button"
          title="Look for database clients and servers again"
          aria-label="Look for database clients and servers again"
          onClick={reload}
        >
          {probing ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      <div className="page-body dbc-home">
        <section className="card dbc-card" aria-label="Saved connections">
          <div className="card-head">
            <h2 className="card-title">Saved connections</h2>
          </div>
          {listError !== null && <ErrorBox>{listError}</ErrorBox>}
          {items === null && listError === null && <Spinner />}
          {items !== null && items.length === 0 && <p className="muted">No saved connections for this server yet.</p>}
          {items?.map((item) => {
            const c = item.connection;
            const state = tests[c.id];
            return (
              <div key={c.id} className="dbc-saved">
                <div className="row dbc-saved-row">
                  <div className="grow dbc-saved-text">
                    <div className="row dbc-saved-name">
                      <strong>{c.name}</strong>
                      <span className={`pill dbc-engine dbc-engine-${c.engine}`}>{engineBadge(c.engine)}</span>
                      {c.localAdmin && <span className="pill">admin</span>}
                      {state?.kind === "testing" && <Spinner />}
                      {state?.kind === "ok" && <span className="pill tone-ok">OK {Math.round(state.ms)} ms</span>}
                      {state?.kind === "failed" && <span className="pill tone-error">failed</span>}
                    </div>
                    <div className="muted small mono">{savedLine(item)}</div>
                  </div>
                  <button className="button" onClick={() => test(item)}>
                    Test
                  </button>
                  <button className="button" onClick={() => setForm(c)}>
                    Edit
                  </button>
                  <button className="button" onClick={() => remove(item)}>
                    Delete
                  </button>
                  <button className="button primary" onClick={() => connect(item)}>
                    Connect
                  </button>
                </div>
                {state?.kind === "failed" && <ErrorBox>{state.message}</ErrorBox>}
              </div>
            );
          })}
        </section>
        <section className="card dbc-card" aria-label="Found on this server">
          <div className="card-head">
            <h2 className="card-title">Found on this server</h2>
          </div>
          {probeError !== null && <ErrorBox>{probeError}</ErrorBox>}
          {probe === null && probeError === null && (
            <p className="muted">
              <Spinner /> Looking for database clients and servers…
            </p>
          )}
          {probe !== null &&
            (probe.suggestions.length === 0 ? (
              <p className="muted">No other local database server with a matching client was found.</p>
            ) : (
              probe.suggestions.map((s) => (
                <div key={s.id} className="row dbc-saved-row dbc-suggestion">
                  <div className="grow">
                    <strong>{s.name}</strong>
                    <div className="muted small">{suggestionLine(s)}</div>
                  </div>
                  <button className="button" onClick={() => addSuggestion(s, false)}>
                    Add
                  </button>
                  <button className="button primary" onClick={() => addSuggestion(s, true)}>
                    Add and connect
                  </button>
                </div>
              ))
            ))}
          <div className="row dbc-quick">
            <input
              className="input grow mono"
              aria-label="SQLite file on the server"
              placeholder="/path/on/server/to/database.sqlite or .db"
              value={quickPath}
              onChange={(e) => setQuickPath(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && quickOpen()}
            />
            <label className="check">
              <input type="checkbox" checked={quickRoot} onChange={(e) => setQuickRoot(e.target.checked)} /> as root
            </label>
            <button className="button" disabled={!canQuickOpen(quickPath) || quickBusy} onClick={quickOpen}>
              {quickBusy && <Spinner />} Open SQLite file
            </button>
          </div>
          {quickError !== null && <ErrorBox>{quickError}</ErrorBox>}
          {probe !== null && (
            <div className="dbc-tools">
              <div className="muted">Clients on {server.name}:</div>
              {probe.tools.map((tool) => (
                <div key={tool.engine} className="row dbc-tool">
                  <span className={tool.installed ? "success-text" : "danger-text"} aria-label={tool.installed ? "installed" : "missing"}>
                    <Icon name={tool.installed ? "check" : "cross"} size={14} />
                  </span>
                  <span>{tool.title}</span>
                  {!tool.installed && tool.package !== null && (
                    <button className="button small" onClick={() => install(tool)}>
                      Install
                    </button>
                  )}
                </div>
              ))}
            </div>
          )}
        </section>
      </div>
      {form && (
        <ConnectionForm
          connection={form}
          onClose={() => setForm(null)}
          onSaved={() => {
            setForm(null);
            reload();
          }}
        />
      )}
      {prompt && (
        <PasswordPrompt
          connection={prompt}
          onClose={() => setPrompt(null)}
          onDone={() => {
            const connection = prompt;
            setPrompt(null);
            loadList();
            onOpen(connection);
          }}
        />
      )}
      <QuestionModal question={confirmation} onClose={() => setConfirmation(null)} />
    </div>
  );
}
