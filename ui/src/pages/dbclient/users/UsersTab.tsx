// The Users tab of a MySQL or PostgreSQL connection: its accounts, their privileges and the account
// form. The workspace mounts it through this one entry point, with the connection's databases.
import { useCallback, useEffect, useState } from "react";
import { dbclientApi, type DbConnection, type DbUser, type UserAction } from "../../../api/dbclient";
import { ErrorBox, Modal } from "../../../frame/dialogs";
import { Icon, Spinner } from "../../../frame/icons";
import { errorText } from "../../../ipc";
import { useNewestOnly } from "../../../state/newest_only";
import {
  accountLabel,
  applyLabel,
  formAction,
  formTitle,
  grantableDatabases,
  keptSelection,
  newForm,
  type FormKind,
  type UserForm,
} from "./user_form";
import "./users.css";

export function UsersTab(props: { connection: DbConnection; databases: string[] }) {
  const { connection, databases } = props;
  const [users, setUsers] = useState<DbUser[] | null>(null);
  const [usersError, setUsersError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [form, setForm] = useState<FormKind | null>(null);
  const [dropping, setDropping] = useState<DbUser | null>(null);
  const newestList = useNewestOnly();

  const reload = useCallback(() => {
    const newest = newestList();
    setUsersError(null);
    dbclientApi.users(connection.id).then(
      (list) => {
        if (!newest()) return;
        setUsers(list);
        setSelected((current) => {
          const kept = keptSelection(list, current);
          return kept ? accountLabel(kept) : null;
        });
      },
      (reason) => newest() && setUsersError(errorText(reason)),
    );
  }, [connection.id, newestList]);
  useEffect(reload, [reload]);

  const user = users?.find((u) => accountLabel(u) === selected) ?? null;
  const done = () => {
    setForm(null);
    setDropping(null);
    reload();
  };

  if (users === null && usersError !== null)
    return (
      <div className="dbc-users-tab">
        <ErrorBox>
          {usersError}
          <br />
          Listing accounts needs an administrative login. Connect as the server's local admin to manage users.
        </ErrorBox>
        <button className="button" onClick={reload}>
          <Icon name="refresh" /> Retry
        </button>
      </div>
    );
  if (users === null)
    return (
      <p className="muted dbc-users-tab">
        <Spinner /> Reading accounts…
      </p>
    );
  return (
    <div className="dbc-users-tab">
      <div className="row dbc-users-bar">
        <button className="button primary" onClick={() => setForm("create")}>
          <Icon name="add" /> Create account
        </button>
        <button className="icon-button" aria-label="Reload" title="Reload" onClick={reload}>
          <Icon name="refresh" />
        </button>
        {usersError !== null && <span className="danger-text small">{usersError}</span>}
      </div>
      <div className="dbc-users-body">
        <ul className="dbc-users-list" aria-label="Accounts">
          {users.map((u) => {
            const label = accountLabel(u);
            return (
              <li key={label}>
                <button className={label === selected ? "dbc-user active" : "dbc-user"} onClick={() => setSelected(label)}>
                  <span className="mono">{label}</span>
                  {u.attributes !== "" && <span className="muted small">{u.attributes}</span>}
                </button>
              </li>
            );
          })}
          {users.length === 0 && <li className="muted">No accounts.</li>}
        </ul>
        {user !== null && (
          <AccountView connection={connection} user={user} onForm={setForm} onDrop={() => setDropping(user)} />
        )}
      </div>
      {form !== null && (
        <AccountForm
          connection={connection}
          databases={databases}
          kind={form}
          user={form === "create" ? null : user}
          onClose={() => setForm(null)}
          onDone={done}
        />
      )}
      {dropping !== null && (
        <DropDialog connection={connection} user={dropping} onClose={() => setDropping(null)} onDone={done} />
      )}
    </div>
  );
}

function AccountView(props: {
  connection: DbConnection;
  user: DbUser;
  onForm: (kind: FormKind) => void;
  onDrop: () => void;
}) {
  const { connection, user } = props;
  const [grants, setGrants] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const newest = useNewestOnly();
  useEffect(() => {
    const mine = newest();
    setGrants(null);
    setError(null);
    dbclientApi.grants(connection.id, user).then(
      (lines) => mine() && setGrants(lines),
      (reason) => mine() && setError(errorText(reason)),
    );
  }, [connection.id, user, newest]);
  return (
    <section className="dbc-user-view" aria-label={accountLabel(user)}>
      <h3 className="mono">{accountLabel(user)}</h3>
      <div className="row">
        <button className="button" onClick={() => props.onForm("password")}>
          Change password
        </button>
        <button className="button" onClick={() => props.onForm("grant")}>
          Grant
        </button>
        <button className="button" onClick={() => props.onForm("revoke")}>
          Revoke
        </button>
        <button className="button danger" onClick={props.onDrop}>
          Drop
        </button>
      </div>
      <h4>Privileges</h4>
      {error !== null ? (
        <ErrorBox>{error}</ErrorBox>
      ) : grants === null ? (
        <p className="muted">
          <Spinner /> Reading privileges…
        </p>
      ) : (
        <pre className="dbc-grants mono selectable">{grants.length === 0 ? "(none)" : grants.join("\n")}</pre>
      )}
      {connection.engine === "postgres" && (
        <p className="muted small">Privileges include those every role inherits from PUBLIC (CONNECT and TEMPORARY by default).</p>
      )}
    </section>
  );
}

interface StatementPreview {
  // Null until the back end has answered, and after it could not.
  statement: string | null;
  error: string | null;
}

// The statement an action would run, as the back end shows it (the password masked), newest only.
function useStatementPreview(id: string, action: UserAction | null): StatementPreview {
  const [preview, setPreview] = useState<StatementPreview>({ statement: null, error: null });
  const newest = useNewestOnly();
  const key = action === null ? "" : JSON.stringify(action);
  useEffect(() => {
    const mine = newest();
    setPreview({ statement: null, error: null });
    if (key === "") return;
    dbclientApi.userSql(id, JSON.parse(key) as UserAction).then(
      (sql) => mine() && setPreview({ statement: `${sql};`, error: null }),
      (reason) => mine() && setPreview({ statement: null, error: errorText(reason) }),
    );
  }, [id, key, newest]);
  return preview;
}

function AccountForm(props: {
  connection: DbConnection;
  databases: string[];
  kind: FormKind;
  user: DbUser | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const { connection, kind, user } = props;
  const [form, setForm] = useState<UserForm>(() => newForm(kind, connection.engine, props.databases));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const action = formAction(form, user);
  const { statement: preview } = useStatementPreview(connection.id, action);
  const change = (part: Partial<UserForm>) => setForm((f) => ({ ...f, ...part }));
  const apply = () => {
    if (action === null || busy) return;
    setBusy(true);
    setError(null);
    dbclientApi.userApply(connection.id, action).then(props.onDone, (reason) => {
      setBusy(false);
      setError(errorText(reason));
    });
  };
  const grantable = grantableDatabases(props.databases);
  return (
    <Modal
      title={formTitle(kind, user)}
      width={520}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={action === null || busy} onClick={apply}>
            {busy && <Spinner />} {applyLabel(kind)}
          </button>
        </>
      }
    >
      <div className="form">
        {kind === "create" && (
          <label className="field">
            <span className="field-label">Name</span>
            <input className="input mono" autoFocus value={form.name} onChange={(e) => change({ name: e.target.value })} />
          </label>
        )}
        {kind === "create" && connection.engine === "mysql" && (
          <label className="field">
            <span className="field-label">Connects from</span>
            <input className="input mono" value={form.host} onChange={(e) => change({ host: e.target.value })} />
          </label>
        )}
        {(kind === "create" || kind === "password") && (
          <label className="field">
            <span className="field-label">{kind === "create" ? "Password" : "New password"}</span>
            <input
              className="input mono"
              type="password"
              autoFocus={kind === "password"}
              value={form.password}
              onChange={(e) => change({ password: e.target.value })}
            />
          </label>
        )}
        {(kind === "grant" || kind === "revoke") && (
          <label className="field">
            <span className="field-label">Database</span>
            <select className="select" value={form.database} onChange={(e) => change({ database: e.target.value })}>
              {grantable.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
            <span className="muted small">
              {kind === "grant"
                ? "Gives the account ALL PRIVILEGES on the database."
                : "Removes ALL PRIVILEGES this account was granted on the database."}
            </span>
          </label>
        )}
        {preview !== null && <pre className="dbc-user-sql mono selectable">{preview}</pre>}
        {error !== null && <ErrorBox>{error}</ErrorBox>}
      </div>
    </Modal>
  );
}

function DropDialog(props: { connection: DbConnection; user: DbUser; onClose: () => void; onDone: () => void }) {
  const { connection, user } = props;
  const [busy, setBusy] = useState(false);
  const [dropError, setDropError] = useState<string | null>(null);
  const action: UserAction = { kind: "drop", user };
  const preview = useStatementPreview(connection.id, action);
  const { statement } = preview;
  const error = dropError ?? preview.error;
  const drop = () => {
    if (busy) return;
    setBusy(true);
    setDropError(null);
    dbclientApi.userApply(connection.id, action).then(props.onDone, (reason) => {
      setBusy(false);
      setDropError(errorText(reason));
    });
  };
  return (
    <Modal
      title={`Drop ${accountLabel(user)}?`}
      width={480}
      onClose={props.onClose}
      footer={
        <>
          <button className="button" onClick={props.onClose}>
            Cancel
          </button>
          <button className="button danger" disabled={statement === null || busy} onClick={drop}>
            {busy && <Spinner />} Drop
          </button>
        </>
      }
    >
      <div className="form">
        {statement !== null && <pre className="dbc-user-sql mono selectable">{statement}</pre>}
        <p>The account is removed from the database server. Applications that log in with it stop working.</p>
        {error !== null && <ErrorBox>{error}</ErrorBox>}
      </div>
    </Modal>
  );
}
