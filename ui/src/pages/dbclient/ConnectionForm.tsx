// The form of a new or an edited connection: engine switch, the fields the engine takes, "Test
// connection" and "Save".
import { useState } from "react";
import { dbclientApi, type DbConnection } from "../../api/dbclient";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText } from "../../ipc";
import {
  draftOf,
  draftProblem,
  ENGINES,
  engineLabel,
  formFields,
  formPassword,
  normalizeConnection,
  switchEngine,
  type ConnectionDraft,
} from "./rules";

type Outcome = { ok: true; text: string } | { ok: false; text: string };

export function ConnectionForm(props: { connection: DbConnection; onClose: () => void; onSaved: () => void }) {
  const isNew = props.connection.id === "";
  const [draft, setDraft] = useState<ConnectionDraft>(() => draftOf(props.connection));
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const c = draft.connection;
  const fields = formFields(c);
  const problem = draftProblem(draft);
  const set = (change: Partial<DbConnection>) => setDraft((d) => ({ ...d, connection: { ...d.connection, ...change } }));

  const test = () => {
    if (problem !== null || busy) return;
    const record = normalizeConnection(draft);
    setBusy(true);
    setOutcome(null);
    dbclientApi.test(record, formPassword(record, password, "test", isNew)).then(
      (ms) => {
        setBusy(false);
        setOutcome({ ok: true, text: `Connection works (${Math.round(ms)} ms round trip).` });
      },
      (reason) => {
        setBusy(false);
        setOutcome({ ok: false, text: errorText(reason) });
      },
    );
  };

  const save = () => {
    if (problem !== null || busy) return;
    const record = normalizeConnection(draft);
    setBusy(true);
    dbclientApi.save(record, formPassword(record, password, "save", isNew)).then(props.onSaved, (reason) => {
      setBusy(false);
      setOutcome({ ok: false, text: errorText(reason) });
    });
  };

  return (
    <Modal
      title={isNew ? "New connection" : "Edit connection"}
      width={520}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" disabled={problem !== null || busy} onClick={test}>
            Test connection
          </button>
          <span className="spacer" />
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={problem !== null || busy} onClick={save}>
            {busy && <Spinner />} Save
          </button>
        </>
      }
    >
      <div className="form dbc-form">
        <div className="segmented" role="radiogroup" aria-label="Engine">
          {ENGINES.map((engine) => (
            <button
              key={engine}
              role="radio"
              aria-checked={c.engine === engine}
              className={c.engine === engine ? "on" : ""}
              onClick={() => setDraft((d) => switchEngine(d, engine))}
            >
              {engineLabel(engine)}
            </button>
          ))}
        </div>
        <label className="field">
          <span className="field-label">Name</span>
          <input className="input" placeholder="Shown in the connection list" value={c.name} onChange={(e) => set({ name: e.target.value })} />
        </label>
        {fields.filePath && (
          <>
            <label className="field">
              <span className="field-label">Database file</span>
              <input
                className="input mono"
                placeholder="/path/on/server/to/database.sqlite or .db"
                value={c.filePath}
                onChange={(e) => set({ filePath: e.target.value })}
              />
            </label>
            <label className="check">
              <input type="checkbox" checked={c.localAdmin} onChange={(e) => set({ localAdmin: e.target.checked })} /> Open the file as root
              (for files your SSH user cannot read or write)
            </label>
          </>
        )}
        {fields.localAdmin && (
          <label className="check">
            <input type="checkbox" checked={c.localAdmin} onChange={(e) => set({ localAdmin: e.target.checked })} />{" "}
            {c.engine === "mysql"
              ? "Connect as the server's local admin (root over the unix socket, via sudo)"
              : "Connect as the server's local admin (the postgres OS user, via sudo)"}
          </label>
        )}
        {fields.network && (
          <>
            <div className="row dbc-form-pair">
              <label className="field grow">
                <span className="field-label">Host</span>
                <input className="input mono" placeholder="127.0.0.1 (as seen from the server)" value={c.host} onChange={(e) => set({ host: e.target.value })} />
              </label>
              <PortField draft={draft} setDraft={setDraft} />
            </div>
            <label className="field">
              <span className="field-label">{c.engine === "redis" ? "ACL user" : "User"}</span>
              <input className="input mono" value={c.user} onChange={(e) => set({ user: e.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">Password</span>
              <input
                className="input mono"
                type="password"
                placeholder={isNew ? "" : "leave empty to keep the saved one"}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            </label>
          </>
        )}
        {fields.adminPort && <PortField draft={draft} setDraft={setDraft} />}
        {fields.database && (
          <label className="field">
            <span className="field-label">{c.engine === "mysql" ? "Default database" : "Database"}</span>
            <input className="input mono" value={c.database} onChange={(e) => set({ database: e.target.value })} />
          </label>
        )}
        {problem !== null && <p className="muted small">{problem}</p>}
        {outcome && (outcome.ok ? <div className="success-box">{outcome.text}</div> : <ErrorBox>{outcome.text}</ErrorBox>)}
      </div>
    </Modal>
  );
}

function PortField(props: { draft: ConnectionDraft; setDraft: (change: (d: ConnectionDraft) => ConnectionDraft) => void }) {
  return (
    <label className="field dbc-port">
      <span className="field-label">Port</span>
      <input
        className="input mono"
        inputMode="numeric"
        value={props.draft.portText}
        onChange={(e) => {
          const portText = e.target.value;
          props.setDraft((d) => ({ ...d, portText }));
        }}
      />
    </label>
  );
}
