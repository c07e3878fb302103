// A SQL tab: the editor, Run with its statement check, the tab's database, the history menu, Keep
// session with the session's state, Commit, Rollback and End, and the last run's result.
import { useEffect, useRef, useState } from "react";
import { dbclientApi, type DbConnection, type RunReply } from "../../api/dbclient";
import { CodeEditor } from "../../frame/code_editor";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText } from "../../ipc";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { QuestionModal, type Question } from "./Question";
import { ResultView } from "./ResultView";
import { historyLine, historyMenu, rejectedResult } from "./rules";
import { dbClientStore, markSessionClosed, updateServer, updateTab, type SqlTab } from "./store";

const KEEP_HINT = "Keep one client session between runs: transactions, USE and temporary tables carry over until you end it";

export function SqlTabView(props: {
  serverId: string;
  connection: DbConnection;
  tab: SqlTab;
  databases: string[];
  onSchemaChange: () => void;
  askRollback: (action: () => void) => void;
}) {
  const { serverId, connection, tab } = props;
  const dark = useStore(viewStore).theme === "dark";
  const history = useStore(dbClientStore).byServer[serverId]?.history[connection.id] ?? null;
  const [generation, setGeneration] = useState(0);
  // Counts answers, so that each new result starts on its last set.
  const [answers, setAnswers] = useState(0);
  const [question, setQuestion] = useState<Question | null>(null);
  const selection = useRef("");
  const change = (patch: Partial<SqlTab>) => updateTab<SqlTab>(serverId, tab.id, () => patch);
  const setHistory = (list: string[]) =>
    updateServer(serverId, (s) => ({ history: { ...s.history, [connection.id]: list } }));

  useEffect(() => {
    if (history !== null) return;
    dbclientApi.history(connection.id).then(setHistory, () => {});
    // The history is read once per connection, when its first console opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connection.id]);

  const execute = (sql: string, inSession: boolean) => {
    const database = tab.database;
    change({ running: true });
    const call = inSession
      ? dbclientApi.sessionRun(tab.id, connection.id, sql, database)
      : dbclientApi.run(connection.id, sql, database);
    call.then(
      (reply: RunReply) => {
        change({ running: false, out: reply, ranOn: reply.sessionOpen ? reply.sessionDatabase : database });
        setAnswers((n) => n + 1);
        setHistory(reply.history);
        if (reply.touchesSchema) props.onSchemaChange();
      },
      (reason) => {
        const out: RunReply = {
          result: rejectedResult(errorText(reason)),
          history: history ?? [],
          touchesSchema: false,
          inTransaction: false,
          sessionOpen: false,
          sessionDatabase: "",
        };
        change({ running: false, out, ranOn: database });
        setAnswers((n) => n + 1);
      },
    );
  };

  const run = () => {
    if (tab.running) return;
    const sql = (selection.current !== "" ? selection.current : tab.text).trim();
    if (sql === "") return;
    const keep = tab.keepSession;
    dbclientApi.check(connection.engine, sql, keep).then(
      (check) => {
        if (check.danger !== null)
          setQuestion({
            title: "Run destructive statement?",
            message: check.uncommitted !== null ? `${check.danger}\n\n${check.uncommitted}` : check.danger,
            label: "Run anyway",
            danger: true,
            action: () => execute(sql, keep),
          });
        else if (check.uncommitted !== null)
          setQuestion({ title: "Changes will be rolled back", message: check.uncommitted, label: "Run anyway", danger: false, action: () => execute(sql, keep) });
        else execute(sql, keep);
      },
      () => execute(sql, keep),
    );
  };

  const endSession = (then?: () => void) => {
    const end = () => {
      void dbclientApi.sessionEnd(tab.id).catch(() => {});
      updateTab<SqlTab>(serverId, tab.id, (t) => ({ out: markSessionClosed(t.out) }));
      then?.();
    };
    if (tab.out?.inTransaction) props.askRollback(end);
    else end();
  };

  const toggleKeep = (on: boolean) => {
    if (on) change({ keepSession: true });
    else endSession(() => change({ keepSession: false }));
  };

  const pickHistory = (text: string) => {
    change({ text });
    selection.current = "";
    setGeneration((g) => g + 1);
  };

  const out = tab.out;
  const menuItems = [
    ...(history === null || history.length === 0
      ? [{ label: "No statements run yet", onSelect: () => {}, disabled: true }]
      : historyMenu(history).map((text) => ({ label: <span className="mono dbc-history-line">{historyLine(text)}</span>, onSelect: () => pickHistory(text) }))),
    {
      label: "Clear history",
      separatorBefore: true,
      onSelect: () => {
        void dbclientApi.historyClear(connection.id).catch(() => {});
        setHistory([]);
      },
    },
  ];

  return (
    <div className="dbc-sql">
      <div className="row dbc-toolbar">
        <button className="button primary" disabled={tab.running} onClick={run}>
          {tab.running ? <Spinner /> : <Icon name="run" />} Run
        </button>
        {connection.engine !== "sqlite" && (
          <select className="select" aria-label="Database of this tab" value={tab.database} onChange={(e) => change({ database: e.target.value })}>
            {!props.databases.includes(tab.database) && <option value={tab.database}>{tab.database || "(none)"}</option>}
            {props.databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
        <label className="check" title={KEEP_HINT}>
          <input type="checkbox" checked={tab.keepSession} onChange={(e) => toggleKeep(e.target.checked)} /> Keep session
        </label>
        {tab.keepSession && <SessionState out={out} onCommit={() => execute("COMMIT", true)} onRollback={() => execute("ROLLBACK", true)} onEnd={() => endSession()} busy={tab.running} />}
        <span className="spacer" />
        <Menu
          align="right"
          items={menuItems}
          button={(toggle) => (
            <button className="button" onClick={toggle} title="History">
              <Icon name="history" /> History
            </button>
          )}
        />
      </div>
      <div className="dbc-editor">
        <CodeEditor
          key={generation}
          text={tab.text}
          fileName="query.sql"
          dark={dark}
          onChange={(text) => change({ text })}
          onSave={() => {}}
          onSelection={(selected) => (selection.current = selected)}
        />
      </div>
      <div className="dbc-output" data-answers={answers}>
        {out === null ? (
          <p className="muted">Run a statement to see its result here.</p>
        ) : (
          <ResultView key={answers} engine={connection.engine} result={out.result} database={tab.ranOn} />
        )}
      </div>
      <QuestionModal question={question && { ...question, message: <span className="pre-line">{question.message}</span> }} onClose={() => setQuestion(null)} />
    </div>
  );
}

function SessionState(props: { out: RunReply | null; busy: boolean; onCommit: () => void; onRollback: () => void; onEnd: () => void }) {
  const out = props.out;
  if (out?.inTransaction)
    return (
      <span className="row dbc-session">
        <span className="pill tone-warn">transaction open</span>
        <button className="button small" disabled={props.busy} onClick={props.onCommit}>
          Commit
        </button>
        <button className="button small" disabled={props.busy} onClick={props.onRollback}>
          Rollback
        </button>
      </span>
    );
  if (out?.sessionOpen)
    return (
      <span className="row dbc-session">
        <span className="pill tone-ok">
          session open{out.sessionDatabase !== "" ? ` · ${out.sessionDatabase}` : ""}
        </span>
        <button className="button small" disabled={props.busy} onClick={props.onEnd}>
          End
        </button>
      </span>
    );
  return <span className="muted small">starts with the next run</span>;
}
