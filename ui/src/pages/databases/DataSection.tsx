// "Databases & users": the engine's databases and accounts, and the dialogs that create, change,
// grant, revoke and drop them.
import { useEffect, useState } from "react";
import { databasesApi, type AccessScope, type CharsetList, type ConnectionDetails, type ListedUser, type RevokeTarget } from "../../api/databases";
import { copyPlain } from "../../frame/clipboard";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import {
  accessDescription,
  accessOptions,
  canForceDrop,
  engineLabel,
  formatSize,
  isMysqlFamily,
  offeredDatabases,
  userDisplay,
  userScope,
  visibleDatabases,
  visibleUsers,
} from "./db_view";
import { CopyField, HostField, PasswordField, useDialogRun } from "./fields";
import { useCountedDialog, usePage } from "./page_context";

type Dialog =
  | { kind: "createDb" }
  | { kind: "dropDb"; name: string }
  | { kind: "createUser" }
  | { kind: "password"; user: ListedUser }
  | { kind: "grant"; user: ListedUser }
  | { kind: "wizard" }
  | { kind: "details"; details: ConnectionDetails };

export function DataSection() {
  const page = usePage();
  const { engine, record, listing, canSudo, server } = page;
  const label = engineLabel(engine);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const close = () => setDialog(null);

  if (!record.isActive)
    return (
      <section className="card db-empty">
        <h3>{label} is not running</h3>
        <p className="muted">Start the service to list and manage its databases and users.</p>
        {canSudo && (
          <button
            className="button primary"
            onClick={() =>
              databasesApi
                .service(server.id, engine, "start")
                .then(
                  (text) => toast(text, "ok"),
                  (reason) => toast(errorText(reason), "error"),
                )
                .finally(() => void page.refresh())
            }
          >
            Start {label}
          </button>
        )}
      </section>
    );
  if (engine === "mongo" && record.client === "")
    return (
      <section className="card db-empty">
        <h3>mongosh is not installed</h3>
        <p className="muted">Quarn uses mongosh to manage MongoDB. Install the mongodb-mongosh package on the server.</p>
      </section>
    );

  const createDisabled = listing.data === null || listing.needsAuth;
  return (
    <>
      {listing.needsAuth ? (
        <InfoBox>
          {label} needs an administrator sign-in before its databases and users can be managed.{" "}
          <button className="button" onClick={() => page.openSignIn(engine)}>
            Sign in
          </button>
        </InfoBox>
      ) : (
        listing.error !== null && (
          <ErrorBox>
            <span className="pre-line">{listing.error}</span>{" "}
            <button className="button" onClick={() => page.reload()}>
              Retry
            </button>
          </ErrorBox>
        )
      )}
      <div className="db-columns">
        <DatabasesCard createDisabled={createDisabled} open={setDialog} />
        <UsersCard createDisabled={createDisabled} open={setDialog} />
      </div>
      {dialog?.kind === "createDb" && <CreateDatabaseDialog onClose={close} />}
      {dialog?.kind === "dropDb" && <DropDatabaseDialog name={dialog.name} onClose={close} />}
      {dialog?.kind === "createUser" && <CreateUserDialog onClose={close} />}
      {dialog?.kind === "password" && <ChangePasswordDialog user={dialog.user} onClose={close} />}
      {dialog?.kind === "grant" && <GrantDialog user={dialog.user} onClose={close} />}
      {dialog?.kind === "wizard" && <WizardDialog onClose={close} onDone={(details) => setDialog({ kind: "details", details })} />}
      {dialog?.kind === "details" && <ConnectionDialog details={dialog.details} onClose={close} />}
    </>
  );
}

function DatabasesCard({ createDisabled, open }: { createDisabled: boolean; open: (d: Dialog) => void }) {
  const page = usePage();
  const { engine, listing, showSystem, canSudo, busy, server } = page;
  const data = listing.data;
  const shown = data ? visibleDatabases(data.databases, showSystem) : [];
  const mysql = isMysqlFamily(engine);
  const backup = (name: string) => void page.task(() => databasesApi.backup(server.id, engine, name));
  return (
    <section className="card db-list">
      <div className="card-head">
        <h3>Databases {data && <span className="count">{shown.length}</span>}</h3>
        {listing.loading && <Spinner />}
        <span className="spacer" />
        <button className="icon-button" title="Reload" aria-label="Reload" onClick={() => page.reload()}>
          <Icon name="refresh" />
        </button>
        <button className="button" disabled={createDisabled} onClick={() => open({ kind: "createDb" })}>
          <Icon name="add" /> Create
        </button>
        <button className="button primary" disabled={createDisabled} title="Create a database and a user with access to it" onClick={() => open({ kind: "wizard" })}>
          Database + user
        </button>
      </div>
      {data === null ? (
        !listing.error && !listing.needsAuth && (
          <p className="muted">
            <Spinner /> Loading databases…
          </p>
        )
      ) : shown.length === 0 ? (
        <p className="muted">{data.databases.length === 0 ? "No databases." : "No databases yet. System databases are hidden."}</p>
      ) : (
        <table className="grid db-table db-databases">
          <thead>
            <tr>
              <th>Database</th>
              {mysql && <th className="num db-count-col">Tables</th>}
              <th className="num db-size-col">Size</th>
              <th className="db-actions-col" />
            </tr>
          </thead>
          <tbody>
            {shown.map((d) => (
              <tr key={d.name}>
                <td title={d.name}>
                  <div className="cut-line">
                    <b>{d.name}</b> {d.isSystem && <span className="pill">system</span>}
                  </div>
                  {d.detail && (
                    <div className="muted small cut-line" title={d.detail}>
                      {d.detail}
                    </div>
                  )}
                </td>
                {mysql && <td className="num">{d.tables ?? "—"}</td>}
                <td className="num">{d.size === null ? "—" : formatSize(d.size)}</td>
                <td className="db-row-actions">
                  <button
                    className="icon-button"
                    title={`Back up ${d.name} to /var/backups/quarn/${engine}`}
                    aria-label={`Back up ${d.name}`}
                    disabled={!canSudo || d.name === "template0" || busy.has("task")}
                    onClick={() => backup(d.name)}
                  >
                    <Icon name="archive" />
                  </button>
                  <Menu
                    align="right"
                    items={[
                      { label: "Copy name", onSelect: () => void copyPlain(d.name, "Name copied") },
                      { label: "Drop database…", danger: true, disabled: d.isSystem, onSelect: () => open({ kind: "dropDb", name: d.name }) },
                    ]}
                    button={(toggle) => (
                      <button className="icon-button" title="More" aria-label={`More for ${d.name}`} onClick={toggle}>
                        <Icon name="more" />
                      </button>
                    )}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function UsersCard({ createDisabled, open }: { createDisabled: boolean; open: (d: Dialog) => void }) {
  const page = usePage();
  const { engine, listing, showSystem, busy, server } = page;
  const data = listing.data;
  const shown = data ? visibleUsers(data.users, showSystem) : [];
  const heading = engine === "postgres" ? "Roles" : "Users";

  const dropUser = (user: ListedUser) => {
    const display = userDisplay(user);
    page.confirm({
      title: `Drop ${display}?`,
      message:
        engine === "postgres"
          ? "The role is removed and can no longer log in. Objects it owns (including databases) are reassigned to the administrator role, and its privileges are removed in every database."
          : "The account is removed and applications using it can no longer connect. Databases are not deleted.",
      label: "Drop user",
      danger: true,
      action: () => {
        const mark = `user:${display}`;
        page.mark(mark, true);
        databasesApi
          .dropUser(server.id, engine, user.name, user.scope, (data?.databases ?? []).map((d) => d.name))
          .then(
            () => toast(`User ${display} dropped.`, "ok"),
            (reason) => toast(`Could not drop ${display}: ${page.fail(reason)}`, "error"),
          )
          .finally(() => {
            page.mark(mark, false);
            page.reload();
          });
      },
    });
  };
  const revoke = (user: ListedUser, text: string, target: RevokeTarget) => {
    const display = userDisplay(user);
    const message =
      target.kind === "postgres"
        ? target.isOwner
          ? `Ownership of ${target.database} moves to the administrator role and all of ${user.name}'s privileges on it and on its public schema are removed. Tables the role owns inside the database stay owned by it.`
          : `Removes ${user.name}'s privileges on ${target.database} and on the tables, sequences and functions of its public schema, including default privileges.`
        : `Removes “${text}” from ${display}. Applications using this account lose that access immediately.`;
    page.confirm({
      title: "Revoke access?",
      message,
      label: "Revoke",
      danger: true,
      action: () => {
        const mark = `user:${display}`;
        page.mark(mark, true);
        databasesApi
          .revoke(server.id, engine, user.name, user.scope, target)
          .then(
            () => toast(`Access revoked from ${display}.`, "ok"),
            (reason) => toast(`Could not revoke access: ${page.fail(reason)}`, "error"),
          )
          .finally(() => {
            page.mark(mark, false);
            page.reload();
          });
      },
    });
  };

  return (
    <section className="card db-list">
      <div className="card-head">
        <h3>
          {heading} {data && <span className="count">{shown.length}</span>}
        </h3>
        <span className="spacer" />
        <button className="button" disabled={createDisabled} onClick={() => open({ kind: "createUser" })}>
          <Icon name="add" /> Create
        </button>
      </div>
      {data === null ? (
        !listing.error && !listing.needsAuth && (
          <p className="muted">
            <Spinner /> Loading users…
          </p>
        )
      ) : shown.length === 0 ? (
        <p className="muted">{data.users.length === 0 ? "No users." : "No users yet. System accounts are hidden."}</p>
      ) : (
        <table className="grid db-table db-users">
          <thead>
            <tr>
              <th className="db-user-col">{engine === "postgres" ? "Role" : "User"}</th>
              <th>Access</th>
              <th className="db-actions-col" />
            </tr>
          </thead>
          <tbody>
            {shown.map((u) => {
              const display = userDisplay(u);
              const userBusy = busy.has(`user:${display}`);
              return (
                <tr key={display}>
                  <td title={display}>
                    <div className="cut-line">
                      <b>{u.name || "(anonymous)"}</b>
                      {u.scope && <span className="muted">{engine === "mongo" ? ` db: ${u.scope}` : `@${u.scope}`}</span>}
                    </div>
                    <div className="chips">
                      {u.badges.map((b) => (
                        <span key={b} className="pill">
                          {b}
                        </span>
                      ))}
                      {u.isSystem && <span className="pill">system</span>}
                    </div>
                  </td>
                  <td>
                    {u.grants.length === 0 ? (
                      <span className="muted">No database access granted</span>
                    ) : (
                      u.grants.map((g, i) => (
                        <div key={i} className="db-grant">
                          <span className="mono small">{g.text}</span>{" "}
                          {g.revoke && !userBusy && (
                            <button className="link danger-text" onClick={() => revoke(u, g.text, g.revoke!)}>
                              revoke
                            </button>
                          )}
                        </div>
                      ))
                    )}
                  </td>
                  <td className="db-row-actions">
                    {userBusy ? (
                      <Spinner />
                    ) : (
                      <>
                        <button className="icon-button" title="Grant access to a database" aria-label={`Grant access to ${display}`} onClick={() => open({ kind: "grant", user: u })}>
                          <Icon name="key" />
                        </button>
                        <Menu
                          align="right"
                          items={[
                            { label: "Change password…", onSelect: () => open({ kind: "password", user: u }) },
                            { label: "Copy name", onSelect: () => void copyPlain(u.name, "Name copied") },
                            { label: "Drop user…", danger: true, disabled: u.isSystem, onSelect: () => dropUser(u) },
                          ]}
                          button={(toggle) => (
                            <button className="icon-button" title="More" aria-label={`More for ${display}`} onClick={toggle}>
                              <Icon name="more" />
                            </button>
                          )}
                        />
                      </>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function DialogFoot(props: { onClose: () => void; label: string; disabled: boolean; busy: boolean; onRun: () => void; danger?: boolean }) {
  return (
    <>
      <button className="button" onClick={props.onClose}>
        Cancel
      </button>
      <button className={props.danger ? "button danger" : "button primary"} disabled={props.disabled || props.busy} onClick={props.onRun}>
        {props.busy && <Spinner />} {props.label}
      </button>
    </>
  );
}

function DialogError({ error }: { error: string | null }) {
  return error ? (
    <ErrorBox>
      <span className="pre-line">{error}</span>
    </ErrorBox>
  ) : null;
}

function CreateDatabaseDialog({ onClose }: { onClose: () => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server, listing } = page;
  const [name, setName] = useState("");
  const [charset, setCharset] = useState("");
  const [collation, setCollation] = useState("");
  const [owner, setOwner] = useState("");
  const [encoding, setEncoding] = useState("");
  const [collection, setCollection] = useState("");
  const [charsets, setCharsets] = useState<CharsetList | null>(null);
  const { busy, error, run } = useDialogRun();
  const mysql = isMysqlFamily(engine);
  useEffect(() => {
    if (mysql) databasesApi.charsets(server.id, engine).then(setCharsets, () => {});
  }, [mysql, server.id, engine]);
  const owners = (listing.data?.users ?? []).filter((u) => !u.isSystem).map((u) => u.name);
  const create = () =>
    run(async () => {
      await databasesApi.createDatabase(server.id, engine, {
        name,
        charset,
        collation,
        owner: owner === "" ? null : owner,
        encoding: encoding === "" ? null : encoding,
        collection,
      });
      toast(`Database ${name} created.`, "ok");
      page.reload();
      onClose();
    });
  return (
    <Modal
      title={`Create ${engineLabel(engine)} database`}
      width={480}
      onClose={onClose}
      footer={<DialogFoot onClose={onClose} label="Create" disabled={name === ""} busy={busy} onRun={() => void create()} />}
    >
      <div className="form">
        <label className="field">
          <span className="field-label">Database name</span>
          <input className="input" autoFocus placeholder="app_production" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {mysql && (
          <>
            <label className="field">
              <span className="field-label">Character set</span>
              <select
                className="select"
                value={charset}
                onChange={(e) => {
                  setCharset(e.target.value);
                  setCollation("");
                }}
              >
                <option value="">Server default</option>
                {charsets?.charsets.map(([c]) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span className="field-label">Collation</span>
              <select className="select" value={collation} onChange={(e) => setCollation(e.target.value)}>
                <option value="">{charset ? `Default for ${charset}` : "Server default"}</option>
                {(charsets?.collations[charset] ?? []).map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </label>
          </>
        )}
        {engine === "postgres" && (
          <>
            <label className="field">
              <span className="field-label">Owner</span>
              <select className="select" value={owner} onChange={(e) => setOwner(e.target.value)}>
                <option value="">Administrator (default)</option>
                {owners.map((o) => (
                  <option key={o} value={o}>
                    {o}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span className="field-label">Encoding</span>
              <select className="select" value={encoding} onChange={(e) => setEncoding(e.target.value)}>
                <option value="">Server default</option>
                {["UTF8", "LATIN1", "LATIN9", "WIN1252", "SQL_ASCII"].map((e) => (
                  <option key={e} value={e}>
                    {e}
                  </option>
                ))}
              </select>
              <span className="muted small">Choosing an encoding creates the database from template0. The encoding must be compatible with the server's locale.</span>
            </label>
          </>
        )}
        {engine === "mongo" && (
          <label className="field">
            <span className="field-label">First collection</span>
            <input className="input" placeholder="items" value={collection} onChange={(e) => setCollection(e.target.value)} />
            <span className="muted small">MongoDB creates a database when its first collection is created.</span>
          </label>
        )}
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function DropDatabaseDialog({ name, onClose }: { name: string; onClose: () => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server, record } = page;
  const [typed, setTyped] = useState("");
  const [force, setForce] = useState(false);
  const { busy, error, run } = useDialogRun();
  const drop = () =>
    run(async () => {
      await databasesApi.dropDatabase(server.id, engine, name, force);
      toast(`Database ${name} dropped.`, "ok");
      page.reload();
      onClose();
    });
  return (
    <Modal
      title="Drop database"
      width={480}
      onClose={onClose}
      footer={<DialogFoot onClose={onClose} label="Drop database" danger disabled={typed !== name} busy={busy} onRun={() => void drop()} />}
    >
      <div className="form">
        <p>
          This permanently deletes the {engineLabel(engine)} database below with all of its {engine === "mongo" ? "collections" : "tables"} and data. It cannot be undone;
          take a backup first if you might need it.
        </p>
        <p className="danger-text strong">{name}</p>
        <label className="field">
          <span className="field-label">Type the name to confirm</span>
          <input className="input" autoFocus placeholder={name} value={typed} onChange={(e) => setTyped(e.target.value)} />
        </label>
        {canForceDrop(engine, record.version) && (
          <label className="check">
            <input type="checkbox" checked={force} onChange={(e) => setForce(e.target.checked)} /> Disconnect active sessions first (DROP … WITH FORCE)
          </label>
        )}
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function AccessChoice(props: { value: AccessScope; onChange: (a: AccessScope) => void }) {
  const { engine } = usePage();
  return (
    <label className="field">
      <span className="field-label">Access</span>
      <select className="select" value={props.value} onChange={(e) => props.onChange(e.target.value as AccessScope)}>
        {accessOptions(engine).map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
      <span className="muted small">{accessDescription(engine, props.value)}</span>
    </label>
  );
}

function CreateUserDialog({ onClose }: { onClose: () => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server, listing, showSystem } = page;
  const mysql = isMysqlFamily(engine);
  const [name, setName] = useState("");
  const [host, setHost] = useState("localhost");
  const [password, setPassword] = useState("");
  const [database, setDatabase] = useState("");
  const [access, setAccess] = useState<AccessScope>("all");
  const [result, setResult] = useState<{ user: string; password: string; note: string | null } | null>(null);
  const { busy, error, run } = useDialogRun();
  const offered = offeredDatabases(listing.data?.databases ?? [], showSystem);
  const create = () =>
    run(async () => {
      const scope = userScope(engine, host);
      await databasesApi.createUser(server.id, engine, name, scope, password);
      let note: string | null = null;
      if (database !== "")
        try {
          await databasesApi.grant(server.id, engine, name, scope, database, access);
        } catch (reason) {
          note = `The user was created, but access to ${database} could not be granted: ${page.fail(reason)}`;
        }
      setResult({ user: mysql ? `${name}@${host}` : name, password, note });
      page.reload();
    });
  if (result)
    return (
      <Modal
        title="User created"
        width={540}
        onClose={onClose}
        footer={
          <button className="button primary" onClick={onClose}>
            Done
          </button>
        }
      >
        <div className="form">
          <p>{name} was created. Copy the password now: it is not stored and will not be shown again.</p>
          <CopyField label="User" value={result.user} />
          <CopyField label="Password" value={result.password} secret />
          {result.note && <ErrorBox>{result.note}</ErrorBox>}
        </div>
      </Modal>
    );
  return (
    <Modal
      title={`Create ${engineLabel(engine)} ${engine === "postgres" ? "role" : "user"}`}
      width={540}
      onClose={onClose}
      footer={<DialogFoot onClose={onClose} label="Create" disabled={name === "" || password === ""} busy={busy} onRun={() => void create()} />}
    >
      <div className="form">
        <label className="field">
          <span className="field-label">User name</span>
          <input className="input" autoFocus placeholder="app" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {mysql && <HostField value={host} onChange={setHost} />}
        <PasswordField label="Password" value={password} onChange={setPassword} generateAtOpen />
        <label className="field">
          <span className="field-label">Grant access to</span>
          <select className="select" value={database} onChange={(e) => setDatabase(e.target.value)}>
            <option value="">No database yet</option>
            {offered.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </label>
        {database !== "" && <AccessChoice value={access} onChange={setAccess} />}
        {engine === "mongo" && <p className="muted small">The user is created in the admin database (authSource=admin).</p>}
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function ChangePasswordDialog({ user, onClose }: { user: ListedUser; onClose: () => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server } = page;
  const display = userDisplay(user);
  const [password, setPassword] = useState("");
  const [done, setDone] = useState<string | null>(null);
  const { busy, error, run } = useDialogRun();
  const change = () =>
    run(async () => {
      await databasesApi.changePassword(server.id, engine, user.name, user.scope, password);
      setDone(password);
      page.reload();
    });
  if (done !== null)
    return (
      <Modal
        title="Password changed"
        width={540}
        onClose={onClose}
        footer={
          <button className="button primary" onClick={onClose}>
            Done
          </button>
        }
      >
        <div className="form">
          <p>The password for {display} was changed. Copy it now: it is not stored and will not be shown again.</p>
          <CopyField label="Password" value={done} secret />
        </div>
      </Modal>
    );
  return (
    <Modal
      title="Change password"
      width={540}
      onClose={onClose}
      footer={<DialogFoot onClose={onClose} label="Change password" disabled={password === ""} busy={busy} onRun={() => void change()} />}
    >
      <div className="form">
        <p className="muted">Set a new password for {display}. Applications using this account must be updated with the new password.</p>
        <PasswordField label="New password" value={password} onChange={setPassword} generateAtOpen />
        {user.isSystem && (
          <InfoBox>
            {isMysqlFamily(engine) && user.name === "root"
              ? "This is the administrator account. Giving root a password can replace its passwordless unix-socket login; Quarn (and system maintenance scripts) will then need this password. Quarn will ask for it when that happens."
              : "This is a system account. Changing its password can break services that rely on it."}
          </InfoBox>
        )}
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function GrantDialog({ user, onClose }: { user: ListedUser; onClose: () => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server, listing, showSystem } = page;
  const offered = offeredDatabases(listing.data?.databases ?? [], showSystem);
  const [database, setDatabase] = useState(offered[0] ?? "");
  const [access, setAccess] = useState<AccessScope>("all");
  const { busy, error, run } = useDialogRun();
  const grant = () =>
    run(async () => {
      await databasesApi.grant(server.id, engine, user.name, user.scope, database, access);
      toast(`Access to ${database} granted to ${user.name}.`, "ok");
      page.reload();
      onClose();
    });
  return (
    <Modal
      title="Grant database access"
      width={520}
      onClose={onClose}
      footer={<DialogFoot onClose={onClose} label="Grant" disabled={database === ""} busy={busy} onRun={() => void grant()} />}
    >
      <div className="form">
        <p className="muted">Give {userDisplay(user)} access to one database.</p>
        {offered.length === 0 ? (
          <InfoBox>There are no databases to grant access to. Create one first.</InfoBox>
        ) : (
          <>
            <label className="field">
              <span className="field-label">Database</span>
              <select className="select" value={database} onChange={(e) => setDatabase(e.target.value)}>
                {offered.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </label>
            <AccessChoice value={access} onChange={setAccess} />
          </>
        )}
        {user.grants.length > 0 && (
          <div className="field">
            <span className="field-label">Current access</span>
            {user.grants.map((g, i) => (
              <span key={i} className="mono small">
                {g.text}
              </span>
            ))}
          </div>
        )}
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function WizardDialog({ onClose, onDone }: { onClose: () => void; onDone: (details: ConnectionDetails) => void }) {
  useCountedDialog();
  const page = usePage();
  const { engine, server } = page;
  const mysql = isMysqlFamily(engine);
  const [database, setDatabase] = useState("");
  const [user, setUser] = useState("");
  const [userEdited, setUserEdited] = useState(false);
  const [host, setHost] = useState("localhost");
  const [password, setPassword] = useState("");
  const { busy, error, run } = useDialogRun();
  const hint = mysql
    ? "Creates the database (utf8mb4), creates the user and grants it all privileges on that database only."
    : engine === "postgres"
      ? "Creates a login role and a database owned by it."
      : "Creates a user in the admin database with the readWrite role on the new database.";
  const create = () =>
    run(async () => {
      try {
        const details = await databasesApi.createWithUser(server.id, engine, database, user, mysql ? host : "", password);
        toast(`Database ${database} and user ${user} are ready.`, "ok");
        onDone(details);
      } finally {
        page.reload();
      }
    });
  return (
    <Modal
      title="New database + user"
      width={540}
      onClose={onClose}
      footer={
        <DialogFoot onClose={onClose} label="Create both" disabled={database === "" || user === "" || password === ""} busy={busy} onRun={() => void create()} />
      }
    >
      <div className="form">
        <p className="muted">{hint}</p>
        <label className="field">
          <span className="field-label">Database name</span>
          <input
            className="input"
            autoFocus
            placeholder="app_production"
            value={database}
            onChange={(e) => {
              setDatabase(e.target.value);
              if (!userEdited) setUser(e.target.value);
            }}
          />
        </label>
        <label className="field">
          <span className="field-label">User name</span>
          <input
            className="input"
            placeholder="same as the database"
            value={user}
            onChange={(e) => {
              setUserEdited(true);
              setUser(e.target.value);
            }}
          />
        </label>
        {mysql && <HostField value={host} onChange={setHost} />}
        <PasswordField label="Password" value={password} onChange={setPassword} generateAtOpen />
        <DialogError error={error} />
      </div>
    </Modal>
  );
}

function ConnectionDialog({ details, onClose }: { details: ConnectionDetails; onClose: () => void }) {
  useCountedDialog();
  const { engine } = usePage();
  return (
    <Modal
      title="Connection details"
      width={580}
      onClose={onClose}
      footer={
        <button className="button primary" onClick={onClose}>
          Done
        </button>
      }
    >
      <div className="form">
        <p>The database and user are ready. Copy the password now: it is not stored and will not be shown again.</p>
        <CopyField label="Host" value={details.host} />
        <CopyField label="Port" value={String(details.port)} />
        <CopyField label="Database" value={details.database} />
        <CopyField label="User" value={details.user} />
        <CopyField label="Password" value={details.password} secret />
        <CopyField label="URL" value={details.uri} secret />
        {details.localOnly && (
          <p className="muted small">{engineLabel(engine)} only listens on the loopback address, so connect from the server itself or through an SSH tunnel.</p>
        )}
        {details.note && <p className="muted small">{details.note}</p>}
      </div>
    </Modal>
  );
}
