// The Users page: accounts, groups, login sessions, failed logins and sudo rules of one server.
// Every change goes through the back end and is followed by a fresh read of the directory.
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import type { Server } from "../../api/servers";
import {
  usersApi,
  type AuthorizedKeysListing,
  type Change,
  type FailedLoginsReport,
  type LiveSession,
  type LoginIdentity,
  type SessionsReport,
  type SudoersListing,
  type UserAccount,
  type UserDirectory,
  type UserGroup,
} from "../../api/users";
import { copyPlain, copySecret } from "../../frame/clipboard";
import { ConfirmModal, ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import {
  accountBadges,
  adminExplanation,
  createShells,
  endSessionMessage,
  idleText,
  isOwnSession,
  passwordBadge,
  processesText,
  shellChoices,
  visibleAccounts,
  visibleGroups,
  visudoLooksFine,
  type Badge,
} from "./users_view";
import "./users.css";

type Tab = "users" | "groups" | "sessions" | "failed" | "sudo";
const tabs: [Tab, string][] = [
  ["users", "Users"],
  ["groups", "Groups"],
  ["sessions", "Sessions"],
  ["failed", "Failed logins"],
  ["sudo", "Sudo rules"],
];

interface Confirmation {
  title: string;
  message: string;
  label: string;
  danger?: boolean;
  action: () => void;
}

interface PageContext {
  server: Server;
  dir: UserDirectory;
  me: LoginIdentity;
  confirm: (c: Confirmation) => void;
  reload: () => void;
  change: (c: Change) => Promise<string>;
}

const Ctx = createContext<PageContext | null>(null);
const usePage = () => useContext(Ctx)!;

function BadgeView({ badge }: { badge: Badge }) {
  return <span className={`pill users-badge ${badge.tone}`}>{badge.text}</span>;
}

export function UsersPage({ server }: { server: Server }) {
  const [tab, setTab] = useState<Tab>("users");
  const [dir, setDir] = useState<UserDirectory | null>(null);
  const [me, setMe] = useState<LoginIdentity>({ user: server.username, sessionId: "", tty: "", from: "" });
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const newest = useNewestOnly();

  const reload = useCallback(() => {
    const current = newest();
    setLoading(true);
    usersApi
      .load(server.id)
      .then((r) => {
        if (!current()) return;
        setDir(r.directory);
        setMe(r.me);
        setError(null);
      })
      .catch((e) => current() && setError(errorText(e)))
      .finally(() => current() && setLoading(false));
  }, [server.id, newest]);
  useEffect(reload, [reload]);

  const change = useCallback(
    (c: Change) =>
      usersApi
        .change(server.id, c)
        .then((answer) => {
          toast(answer, "ok");
          return answer;
        })
        .finally(reload),
    [server.id, reload],
  );

  return (
    <div className="page users-page">
      <div className="page-head users-head">
        <h1>Users and groups</h1>
        <div className="segmented" role="tablist" aria-label="Users sections">
          {tabs.map(([id, label]) => (
            <button key={id} role="tab" aria-selected={tab === id} className={tab === id ? "on" : ""} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        <span className="grow" />
        <button className="button" onClick={reload} disabled={loading} aria-label="Refresh">
          {loading ? <Spinner /> : <Icon name="refresh" />} Refresh
        </button>
      </div>
      <div className="page-body">
        {!dir ? (
          error ? (
            <ErrorBox>{error}</ErrorBox>
          ) : (
            <p className="muted">
              <Spinner /> Reading accounts…
            </p>
          )
        ) : (
          <Ctx.Provider value={{ server, dir, me, confirm: setConfirmation, reload, change }}>
            {error && <ErrorBox>{error}</ErrorBox>}
            {tab === "users" && <UsersTab />}
            {tab === "groups" && <GroupsTab />}
            {tab === "sessions" && <SessionsTab />}
            {tab === "failed" && <FailedTab />}
            {tab === "sudo" && <SudoTab />}
          </Ctx.Provider>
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
    </div>
  );
}

function UsersTab() {
  const { dir, me } = usePage();
  const [filter, setFilter] = useState("");
  const [showSystem, setShowSystem] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const shown = visibleAccounts(dir, filter, showSystem);
  return (
    <>
      <div className="users-toolbar">
        <input className="input" placeholder="Filter accounts" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <label className="check">
          <input type="checkbox" checked={showSystem} onChange={(e) => setShowSystem(e.target.checked)} /> Show system accounts (UID below {dir.uidMin})
        </label>
        <span className="grow" />
        <button className="button primary" onClick={() => setCreating(true)}>
          <Icon name="add" /> Create user
        </button>
      </div>
      {shown.length === 0 ? (
        <p className="muted">No account matches the filter.</p>
      ) : (
        <section className="card table-card">
          <table className="grid users-table">
            <thead>
              <tr>
                <th>User</th>
                <th>Groups</th>
                <th>Login</th>
                <th>Keys</th>
                <th>Last login</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((a) => {
                const pw = passwordBadge(a);
                return (
                  <tr key={a.name} className="clickable" onClick={() => setOpen(a.name)}>
                    <td>
                      <b>{a.name}</b> {accountBadges(a, me).map((b) => <BadgeView key={b.text} badge={b} />)}
                      <div className="muted small">
                        {a.fullName ? `${a.fullName} · ` : ""}UID {a.uid} · {a.home}
                      </div>
                    </td>
                    <td>
                      <GroupChips account={a} dir={dir} />
                    </td>
                    <td>
                      {pw && <BadgeView badge={pw} />} {!a.canLogIn && <BadgeView badge={{ text: "no shell", tone: "" }} />}
                      <div className="muted small">{a.shell}</div>
                    </td>
                    <td>{a.keyCount > 0 ? a.keyCount : "—"}</td>
                    <td>
                      {a.neverLoggedIn ? "never" : a.lastLogin || "—"}
                      {a.lastLoginFrom && <div className="muted small">{a.lastLoginFrom}</div>}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </section>
      )}
      {open !== null && <AccountDialog name={open} onClose={() => setOpen(null)} />}
      {creating && <CreateDialog onClose={() => setCreating(false)} />}
    </>
  );
}

function GroupChips({ account, dir }: { account: UserAccount; dir: UserDirectory }) {
  return (
    <span className="chips">
      {[account.primaryGroup, ...account.groups].map((g, i) => (
        <span
          key={g}
          className={`chip small users-group${dir.adminGroups.includes(g) ? " admin" : ""}`}
          title={`${g}${i === 0 ? " (primary group)" : dir.adminGroups.includes(g) ? " (grants admin)" : ""}`}
        >
          <span className="cut-line">
            {g}
            {i === 0 ? " (primary)" : ""}
          </span>
        </span>
      ))}
    </span>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="users-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function AccountDialog({ name, onClose }: { name: string; onClose: () => void }) {
  const { dir, me } = usePage();
  const account = dir.users.find((a) => a.name === name);
  if (!account)
    return (
      <Modal title={name} onClose={onClose}>
        <p>“{name}” no longer exists on the server.</p>
      </Modal>
    );
  return <AccountEditor account={account} own={account.name === me.user} onClose={onClose} />;
}

function AccountEditor({ account, own, onClose }: { account: UserAccount; own: boolean; onClose: () => void }) {
  const { server, dir, confirm, change } = usePage();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [fullName, setFullName] = useState(account.fullName);
  const [shell, setShell] = useState(account.shell);
  const [password, setPassword] = useState("");
  const [addGroup, setAddGroup] = useState("");
  const [pasted, setPasted] = useState("");
  const [keys, setKeys] = useState<AuthorizedKeysListing | null>(null);
  const [keysError, setKeysError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const newest = useNewestOnly();

  const loadKeys = useCallback(() => {
    const current = newest();
    usersApi
      .keys(server.id, account.name)
      .then((k) => current() && (setKeys(k), setKeysError(null)))
      .catch((e) => current() && setKeysError(errorText(e)));
  }, [server.id, account.name, newest]);
  useEffect(loadKeys, [loadKeys]);

  const run = (c: Change, after?: () => void) => {
    setBusy(true);
    setFailure(null);
    change(c)
      .then(() => after?.())
      .catch((e) => setFailure(errorText(e)))
      .finally(() => setBusy(false));
  };
  const joinable = dir.groups
    .filter((g) => g.name !== account.primaryGroup && !account.groups.includes(g.name))
    .map((g) => g.name)
    .sort((a, b) => a.localeCompare(b));

  return (
    <Modal
      title={account.name}
      description={`UID ${account.uid} · ${account.home}`}
      width={640}
      onClose={onClose}
      footer={
        <button className="button primary" onClick={onClose}>
          Done
        </button>
      }
    >
      {own && <InfoBox>This is the account this connection uses. Changes that would lock you out are refused.</InfoBox>}
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <Section title="Account">
        <div className="users-row">
          <label>Full name</label>
          <input className="input grow" value={fullName} onChange={(e) => setFullName(e.target.value)} />
          <button className="button" disabled={busy || fullName === account.fullName} onClick={() => run({ kind: "setFullName", user: account.name, fullName })}>
            Save
          </button>
        </div>
        <div className="users-row">
          <label>Shell</label>
          <select className="select grow" value={shell} onChange={(e) => setShell(e.target.value)}>
            {shellChoices(dir, account.shell).map((s) => (
              <option key={s}>{s}</option>
            ))}
          </select>
          <button className="button" disabled={busy || shell === account.shell} onClick={() => run({ kind: "setShell", user: account.name, shell })}>
            Change shell
          </button>
        </div>
        {account.passwdStatus && (
          <div className="users-row">
            <label>passwd -S</label>
            <code>{account.passwdStatus}</code>
          </div>
        )}
      </Section>
      <Section title="Password">
        <p className="muted small">
          {account.password === "none"
            ? "The account has no password. It can only be used with an SSH key, or with su/sudo by an administrator."
            : "Sent to chpasswd on its standard input, never on a command line."}
        </p>
        <div className="users-row">
          <input className="input grow" type="text" aria-label="New password" placeholder="New password" value={password} onChange={(e) => setPassword(e.target.value)} />
          <button className="button" disabled={busy} onClick={() => usersApi.generatePassword().then(setPassword).catch((e) => toast(errorText(e), "error"))}>
            Generate
          </button>
          <button
            className="button"
            disabled={busy || password === ""}
            onClick={() =>
              run({ kind: "setPassword", user: account.name, password }, () => {
                copySecret(password, "The new password was copied; it's cleared from the clipboard in a minute");
                setPassword("");
              })
            }
          >
            Set password
          </button>
        </div>
      </Section>
      <Section title="Login">
        <div className="users-row">
          <div className="grow">
            <b>Key-only login</b>
            <div className="muted small">Locks the password with passwd -l: only the authorized SSH keys can log in (also blocks su to this user by password).</div>
          </div>
          {account.password === "locked" ? (
            <button className="button" disabled={busy} onClick={() => run({ kind: "keyOnly", user: account.name, on: false })}>
              Allow password login
            </button>
          ) : (
            <button className="button" disabled={busy || account.password === "none"} onClick={() => run({ kind: "keyOnly", user: account.name, on: true })}>
              Enable key-only
            </button>
          )}
        </div>
        <div className="users-row">
          <div className="grow">
            <b>{account.accountDisabled ? "Account disabled" : "Account enabled"}</b>
            <div className="muted small">Disabling marks the account as expired, which refuses every login (password, SSH key, su). Files and running processes stay.</div>
          </div>
          {account.accountDisabled ? (
            <button className="button" disabled={busy} onClick={() => run({ kind: "account", user: account.name, enabled: true })}>
              Unlock account
            </button>
          ) : (
            <button
              className="button"
              disabled={busy}
              onClick={() =>
                confirm({
                  title: `Disable ${account.name}?`,
                  message: "Every kind of login is refused until the account is enabled again.",
                  label: "Lock account",
                  danger: true,
                  action: () => run({ kind: "account", user: account.name, enabled: false }),
                })
              }
            >
              Lock account
            </button>
          )}
        </div>
      </Section>
      <Section title="Admin rights">
        <p className="muted small">{adminExplanation(account, dir)}</p>
        {account.sudoRules.length > 0 && <pre className="users-rules selectable">{account.sudoRules.join("\n")}</pre>}
        {account.uid !== 0 &&
          (account.isAdmin ? (
            <button
              className="button"
              disabled={busy}
              onClick={() =>
                confirm({
                  title: `Remove admin rights from ${account.name}?`,
                  message: `${account.name} will no longer be able to use sudo for everything.`,
                  label: "Remove admin",
                  danger: true,
                  action: () => run({ kind: "removeAdmin", user: account.name }),
                })
              }
            >
              Remove admin
            </button>
          ) : (
            <button
              className="button"
              disabled={busy || dir.adminGroups.length === 0}
              onClick={() =>
                confirm({
                  title: `Make ${account.name} an admin?`,
                  message: `${account.name} will be able to run any command as root with sudo.`,
                  label: "Make admin",
                  action: () => run({ kind: "makeAdmin", user: account.name }),
                })
              }
            >
              Make admin
            </button>
          ))}
      </Section>
      <Section title="Groups">
        <span className="chips">
          <span className="chip small users-group" title={`${account.primaryGroup} (primary group)`}>
            <span className="cut-line">{account.primaryGroup} (primary)</span>
          </span>
          {account.groups.map((g) => (
            <span key={g} className="chip small users-group" title={g}>
              <span className="cut-line">{g}</span>
              <button className="icon-button" aria-label={`Remove from ${g}`} disabled={busy} onClick={() => run({ kind: "removeFromGroup", user: account.name, group: g })}>
                <Icon name="close" size={12} />
              </button>
            </span>
          ))}
        </span>
        <div className="users-row">
          <select className="select grow" aria-label="Add to group" value={addGroup} onChange={(e) => setAddGroup(e.target.value)}>
            <option value="">Add to group…</option>
            {joinable.map((g) => (
              <option key={g}>{g}</option>
            ))}
          </select>
          <button className="button" disabled={busy || !addGroup} onClick={() => run({ kind: "addToGroup", user: account.name, group: addGroup }, () => setAddGroup(""))}>
            Add
          </button>
        </div>
      </Section>
      <Section title="SSH keys">
        {keysError && <ErrorBox>{keysError}</ErrorBox>}
        {!keys ? (
          !keysError && <Spinner />
        ) : keys.keys.length === 0 ? (
          <p className="muted small">No authorized keys in {keys.file}.</p>
        ) : (
          keys.keys.map((k) => (
            <div key={k.lineNumber} className="users-key">
              <div className="grow">
                {k.valid ? (
                  <>
                    <b>{k.comment || "no comment"}</b> · {k.type} {k.bits}
                    <div className="muted small selectable">{k.fingerprint}</div>
                  </>
                ) : (
                  <span className="warn-text">
                    invalid line {k.lineNumber}: {k.raw}
                  </span>
                )}
              </div>
              <button className="icon-button" aria-label="Copy key" onClick={() => copyPlain(k.raw, "Key copied")}>
                <Icon name="copy" />
              </button>
              <button
                className="icon-button"
                aria-label="Remove key"
                disabled={busy}
                onClick={() =>
                  confirm({
                    title: "Remove this key?",
                    message: `${k.comment || k.fingerprint} can no longer log in as ${account.name}.`,
                    label: "Remove",
                    danger: true,
                    action: () => run({ kind: "removeKey", user: account.name, raw: k.raw, keyCount: keys.keys.length }, loadKeys),
                  })
                }
              >
                <Icon name="trash" />
              </button>
            </div>
          ))
        )}
        <textarea className="input users-paste" aria-label="Public keys" placeholder="Paste one public key per line (ssh-ed25519 AAAA… comment)" value={pasted} onChange={(e) => setPasted(e.target.value)} />
        <div className="users-row">
          <span className="muted small grow">
            Each key is checked with ssh-keygen and stored in ~{account.name}/.ssh/authorized_keys (folder 700, file 600, owned by {account.name}).
          </span>
          <button
            className="button"
            disabled={busy || pasted.trim() === ""}
            onClick={() =>
              run({ kind: "addKeys", user: account.name, pasted }, () => {
                setPasted("");
                loadKeys();
              })
            }
          >
            Add key
          </button>
        </div>
      </Section>
      {account.uid !== 0 && !own && (
        <Section title="Delete">
          <button className="button danger" disabled={busy} onClick={() => setDeleting(true)}>
            Delete user
          </button>
        </Section>
      )}
      {deleting && (
        <DeleteDialog
          account={account}
          onClose={() => setDeleting(false)}
          onDeleted={() => {
            setDeleting(false);
            onClose();
          }}
        />
      )}
    </Modal>
  );
}

function DeleteDialog({ account, onClose, onDeleted }: { account: UserAccount; onClose: () => void; onDeleted: () => void }) {
  const { server, change } = usePage();
  const [count, setCount] = useState<number | null>(null);
  const [removeHome, setRemoveHome] = useState(false);
  const [kill, setKill] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    usersApi
      .processCount(server.id, account.name)
      .catch(() => 0)
      .then((n) => live && setCount(n));
    return () => {
      live = false;
    };
  }, [server.id, account.name]);
  const allowed = count !== null && (count === 0 || kill);
  return (
    <Modal
      title={`Delete ${account.name}?`}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button
            className="button danger"
            disabled={!allowed || busy}
            onClick={() => {
              setBusy(true);
              change({ kind: "delete", user: account.name, removeHome, killProcesses: kill })
                .then(onDeleted)
                .catch((e) => setFailure(errorText(e)))
                .finally(() => setBusy(false));
            }}
          >
            Delete user
          </button>
        </>
      }
    >
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <p>The account is removed from the server with userdel. This cannot be undone.</p>
      <label className="check">
        <input type="checkbox" checked={removeHome} onChange={(e) => setRemoveHome(e.target.checked)} /> Also delete the home folder {account.home} and the mail spool
      </label>
      {!removeHome && (
        <p className="muted small">
          The files in {account.home} are kept and stay owned by UID {account.uid}.
        </p>
      )}
      {count === null ? (
        <p className="muted small">Checking for running processes…</p>
      ) : (
        count > 0 && (
          <label className="check">
            <input type="checkbox" checked={kill} onChange={(e) => setKill(e.target.checked)} /> {processesText(account.name, count)}
          </label>
        )
      )}
    </Modal>
  );
}

function CreateDialog({ onClose }: { onClose: () => void }) {
  const { server, dir, reload } = usePage();
  const { choices: shells, initial: initialShell } = createShells(dir.shells);
  const [name, setName] = useState("");
  const [fullName, setFullName] = useState("");
  const [shell, setShell] = useState(initialShell);
  const [home, setHome] = useState(true);
  const [withPassword, setWithPassword] = useState(true);
  const [password, setPassword] = useState("");
  const [keys, setKeys] = useState("");
  const [admin, setAdmin] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState<{ name: string; password: string | null; warnings: string[] } | null>(null);
  const generate = () => usersApi.generatePassword().then(setPassword).catch((e) => toast(errorText(e), "error"));
  useEffect(() => {
    void generate();
  }, []);
  const adminGroup = dir.adminGroups[0];

  if (done)
    return (
      <Modal
        title={`${done.name} was created`}
        onClose={onClose}
        footer={
          <button className="button primary" onClick={onClose}>
            Done
          </button>
        }
      >
        {done.password && (
          <>
            <p>Initial password. It is shown only now; copy it before closing.</p>
            <div className="users-row">
              <code className="selectable grow">{done.password}</code>
              <button className="icon-button" aria-label="Copy password" onClick={() => copySecret(done.password!, "Password copied (cleared in a minute)")}>
                <Icon name="copy" />
              </button>
            </div>
          </>
        )}
        {done.warnings.map((w) => (
          <ErrorBox key={w}>{w}</ErrorBox>
        ))}
      </Modal>
    );

  const submit = () => {
    setBusy(true);
    setFailure(null);
    const sent = withPassword ? password : null;
    usersApi
      .create(server.id, { name: name.trim(), fullName: fullName.trim(), shell, createHome: home, password: sent, keys, admin, groups: [] })
      .then((r) => {
        toast(`User created: ${name.trim()}`, r.warnings.length > 0 ? "info" : "ok");
        setDone({ name: name.trim(), password: sent, warnings: r.warnings });
        reload();
      })
      .catch((e) => setFailure(errorText(e)))
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      title="Create user"
      width={560}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={busy || name.trim() === ""} onClick={submit}>
            {busy && <Spinner />} Create user
          </button>
        </>
      }
    >
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <div className="users-form">
        <label>
          User name
          <input className="input" placeholder="deploy" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          Full name (optional)
          <input className="input" value={fullName} onChange={(e) => setFullName(e.target.value)} />
        </label>
        <label>
          Shell
          <select className="select" value={shell} onChange={(e) => setShell(e.target.value)}>
            {shells.map((s) => (
              <option key={s}>{s}</option>
            ))}
          </select>
        </label>
        <label className="check">
          <input type="checkbox" checked={home} onChange={(e) => setHome(e.target.checked)} /> Create home folder /home/{name.trim()}
        </label>
        <label className="check">
          <input type="checkbox" checked={withPassword} onChange={(e) => setWithPassword(e.target.checked)} /> Set a password
        </label>
        {withPassword && (
          <div className="users-row">
            <input className="input grow" aria-label="Password" value={password} onChange={(e) => setPassword(e.target.value)} />
            <button className="button" onClick={() => void generate()}>
              Generate
            </button>
          </div>
        )}
        <label>
          SSH keys (optional, one public key per line)
          <textarea className="input users-paste" value={keys} onChange={(e) => setKeys(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={admin} disabled={!adminGroup} onChange={(e) => setAdmin(e.target.checked)} /> Grant admin rights
          {adminGroup ? ` (group ${adminGroup})` : " (no sudo group on this server)"}
        </label>
      </div>
    </Modal>
  );
}

function GroupsTab() {
  const { dir, confirm, change } = usePage();
  const [showSystem, setShowSystem] = useState(false);
  const [members, setMembers] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const groups = visibleGroups(dir, showSystem);
  return (
    <>
      <div className="users-toolbar">
        <label className="check">
          <input type="checkbox" checked={showSystem} onChange={(e) => setShowSystem(e.target.checked)} /> Show system groups (GID below {dir.gidMin})
        </label>
        <span className="grow" />
        <button className="button primary" onClick={() => setCreating(true)}>
          <Icon name="add" /> Create group
        </button>
      </div>
      <section className="card table-card">
        <table className="grid">
          <thead>
            <tr>
              <th>Group</th>
              <th>GID</th>
              <th>Members</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {groups.map((g) => {
              const others = g.members.filter((m) => !g.primaryOf.includes(m));
              return (
                <tr key={`${g.name}:${g.gid}`}>
                  <td>
                    <b>{g.name}</b> {dir.adminGroups.includes(g.name) && <BadgeView badge={{ text: "grants admin", tone: "info" }} />}
                  </td>
                  <td>{g.gid}</td>
                  <td>
                    {g.primaryOf.length + others.length === 0 ? (
                      <span className="muted">no members</span>
                    ) : (
                      <span className="chips">
                        {g.primaryOf.map((m) => (
                          <span key={`p-${m}`} className="chip small">
                            {m} (primary)
                          </span>
                        ))}
                        {others.map((m) => (
                          <span key={m} className="chip small">
                            {m}
                          </span>
                        ))}
                      </span>
                    )}
                  </td>
                  <td className="users-actions">
                    <button className="button" onClick={() => setMembers(g.name)}>
                      Members
                    </button>
                    <button
                      className="icon-button"
                      aria-label={`Delete group ${g.name}`}
                      onClick={() =>
                        confirm({
                          title: `Delete group ${g.name}?`,
                          message: `Group “${g.name}” (GID ${g.gid}) is removed. Its members stay; files owned by the group keep the numeric GID.`,
                          label: "Delete group",
                          danger: true,
                          action: () => void change({ kind: "deleteGroup", name: g.name }).catch((e) => toast(errorText(e), "error")),
                        })
                      }
                    >
                      <Icon name="trash" />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
      {members !== null && <MembersDialog name={members} onClose={() => setMembers(null)} />}
      {creating && <CreateGroupDialog onClose={() => setCreating(false)} />}
    </>
  );
}

function CreateGroupDialog({ onClose }: { onClose: () => void }) {
  const { change } = usePage();
  const [name, setName] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const submit = () =>
    change({ kind: "createGroup", name: name.trim() })
      .then(onClose)
      .catch((e) => setFailure(errorText(e)));
  return (
    <Modal
      title="Create group"
      width={400}
      onClose={onClose}
      footer={
        <button className="button primary" disabled={name.trim() === ""} onClick={() => void submit()}>
          Create
        </button>
      }
    >
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <input className="input" aria-label="Group name" placeholder="developers" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
    </Modal>
  );
}

function MembersDialog({ name, onClose }: { name: string; onClose: () => void }) {
  const { dir, change } = usePage();
  const [adding, setAdding] = useState("");
  const group: UserGroup | undefined = dir.groups.find((g) => g.name === name);
  if (!group)
    return (
      <Modal title={`Members of ${name}`} onClose={onClose}>
        <p>This group no longer exists.</p>
      </Modal>
    );
  const candidates = dir.users.filter((a) => !group.members.includes(a.name) && a.gid !== group.gid && (!a.isSystem || a.uid === 0)).map((a) => a.name);
  const fail = (e: unknown) => toast(errorText(e), "error");
  return (
    <Modal title={`Members of ${name}`} onClose={onClose}>
      {group.primaryOf.length > 0 && <p className="muted small">Primary group of {group.primaryOf.join(", ")}</p>}
      {group.members.length === 0 ? (
        <p className="muted">This group has no members.</p>
      ) : (
        group.members.map((m) => (
          <div key={m} className="users-row">
            <span className="grow">{m}</span>
            <button className="icon-button" aria-label={`Remove ${m}`} onClick={() => void change({ kind: "removeFromGroup", user: m, group: name }).catch(fail)}>
              <Icon name="close" />
            </button>
          </div>
        ))
      )}
      <div className="users-row">
        <select className="select grow" aria-label="Add user" value={adding} onChange={(e) => setAdding(e.target.value)}>
          <option value="">Add user…</option>
          {candidates.map((c) => (
            <option key={c}>{c}</option>
          ))}
        </select>
        <button className="button" disabled={!adding} onClick={() => void change({ kind: "addToGroup", user: adding, group: name }).then(() => setAdding("")).catch(fail)}>
          Add
        </button>
      </div>
    </Modal>
  );
}

function SessionsTab() {
  const { server, me, confirm } = usePage();
  const [report, setReport] = useState<SessionsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const newest = useNewestOnly();
  const load = useCallback(() => {
    const current = newest();
    usersApi
      .sessions(server.id)
      .then((r) => current() && (setReport(r), setError(null)))
      .catch((e) => current() && setError(errorText(e)));
  }, [server.id, newest]);
  useEffect(() => {
    load();
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") load();
    }, 8000);
    return () => clearInterval(timer);
  }, [load]);
  const end = (s: LiveSession, own: boolean) =>
    confirm({
      title: "End this session?",
      message: endSessionMessage(s, own),
      label: "End session",
      danger: true,
      action: () =>
        void usersApi
          .change(server.id, { kind: "endSession", sessionId: s.sessionId, tty: s.tty, leader: s.leader })
          .then((answer) => toast(answer, "ok"))
          .catch((e) => (own ? toast("This app's own connection was closed. Reconnect to continue.", "info") : toast(errorText(e), "error")))
          .finally(load),
    });
  if (!report) return error ? <ErrorBox>{error}</ErrorBox> : <Spinner />;
  return (
    <>
      {error && <ErrorBox>{error}</ErrorBox>}
      <h3>Logged in now</h3>
      <p className="muted small">Refreshes every 8 seconds. Sessions without a terminal are command, file-transfer or app connections.</p>
      {report.sessions.length === 0 ? (
        <p className="muted">Nobody is logged in.</p>
      ) : (
        <section className="card table-card">
          <table className="grid">
            <thead>
              <tr>
                <th>User</th>
                <th>Terminal</th>
                <th>From</th>
                <th>Since</th>
                <th>Idle</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {report.sessions.map((s, i) => {
                const own = isOwnSession(s, me);
                return (
                  <tr key={`${s.sessionId}:${s.tty}:${i}`}>
                    <td>
                      {s.user} {own && <BadgeView badge={{ text: "this app", tone: "info" }} />}
                    </td>
                    <td>{s.tty || "—"}</td>
                    <td>{s.from || "local"}</td>
                    <td>{s.since}</td>
                    <td>{idleText(s.idleSeconds)}</td>
                    <td>
                      <button className="button" onClick={() => end(s, own)}>
                        End session
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </section>
      )}
      <h3>
        Login history <span className="muted small">last 100{report.historyNote ? ` · ${report.historyNote}` : ""}</span>
      </h3>
      {report.history.length === 0 ? (
        <p className="muted">No login records (wtmp is empty or `last` is not installed).</p>
      ) : (
        <section className="card table-card">
          <table className="grid">
            <thead>
              <tr>
                <th>User</th>
                <th>Terminal</th>
                <th>From</th>
                <th>Start</th>
                <th>End</th>
                <th>Duration</th>
              </tr>
            </thead>
            <tbody>
              {report.history.map((h, i) => (
                <tr key={i}>
                  <td>{h.user}</td>
                  <td>{h.tty}</td>
                  <td>{h.from}</td>
                  <td>{h.start}</td>
                  <td>{h.end}</td>
                  <td>{h.duration}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
    </>
  );
}

const localTime = (t: number | null) => (t === null ? "—" : new Date(t * 1000).toLocaleString());

function FailedTab() {
  const { server } = usePage();
  const [report, setReport] = useState<FailedLoginsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    usersApi
      .failed(server.id)
      .then((r) => live && setReport(r))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [server.id]);
  if (!report)
    return error ? (
      <ErrorBox>{error}</ErrorBox>
    ) : (
      <p className="muted">
        <Spinner /> Reading the SSH log…
      </p>
    );
  const entries = report.entries.slice(0, 300);
  return (
    <>
      {!report.fail2banInstalled && <InfoBox>fail2ban is not installed, so nothing bans these addresses automatically. It can be installed under Firewall → fail2ban.</InfoBox>}
      {report.entries.length === 0 ? (
        <div className="empty-state">
          <b>No failed SSH logins</b>
          <p className="muted">None were found in the last 7 days ({report.source}).</p>
        </div>
      ) : (
        <>
          <h3>Top source addresses</h3>
          <p className="muted small">“banned” = currently in fail2ban's sshd jail.</p>
          <section className="card table-card">
            <table className="grid">
              <thead>
                <tr>
                  <th>Address</th>
                  <th>24 h</th>
                  <th>7 days</th>
                  <th>Last seen</th>
                  <th>User names tried</th>
                </tr>
              </thead>
              <tbody>
                {report.offenders.slice(0, 50).map((o) => (
                  <tr key={o.ip}>
                    <td>
                      {o.ip}{" "}
                      <button className="icon-button" aria-label="Copy address" onClick={() => copyPlain(o.ip, "Address copied")}>
                        <Icon name="copy" size={12} />
                      </button>
                      {o.banned && <BadgeView badge={{ text: "banned", tone: "warn" }} />}
                    </td>
                    <td>{o.last24h}</td>
                    <td>{o.last7d}</td>
                    <td>{localTime(o.lastSeen)}</td>
                    <td>{o.users.join(", ")}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
          <h3>Recent attempts</h3>
          <p className="muted small">
            {entries.length} of {report.entries.length} · source: {report.source} · times in this computer's time zone
          </p>
          <section className="card table-card">
            <table className="grid">
              <thead>
                <tr>
                  <th>Time</th>
                  <th>User</th>
                  <th>Address</th>
                  <th>Method</th>
                </tr>
              </thead>
              <tbody>
                {entries.map((e, i) => (
                  <tr key={i}>
                    <td>{localTime(e.time)}</td>
                    <td>
                      {e.user}
                      {!e.userExists && " (no such user)"}
                    </td>
                    <td>
                      {e.ip}{" "}
                      <button className="icon-button" aria-label="Copy address" onClick={() => copyPlain(e.ip, "Address copied")}>
                        <Icon name="copy" size={12} />
                      </button>
                    </td>
                    <td>{e.method}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        </>
      )}
    </>
  );
}

function SudoTab() {
  const { server, dir, confirm, change } = usePage();
  const [listing, setListing] = useState<SudoersListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [user, setUser] = useState("");
  const newest = useNewestOnly();
  const load = useCallback(() => {
    const current = newest();
    usersApi
      .sudo(server.id)
      .then((l) => current() && (setListing(l), setError(null)))
      .catch((e) => current() && setError(errorText(e)));
  }, [server.id, newest]);
  useEffect(load, [load]);
  const apply = (c: Change) =>
    void change(c)
      .catch((e) => toast(errorText(e), "error"))
      .finally(load);
  const candidates = dir.users.filter((a) => !a.isSystem && a.canLogIn).map((a) => a.name);
  return (
    <>
      <section className="card users-card">
        <h3>Passwordless sudo for a user</h3>
        <p className="muted small">
          Writes “&lt;user&gt; ALL=(ALL:ALL) NOPASSWD: ALL” to /etc/sudoers.d/quarn-&lt;user&gt;. The file is checked with visudo before it is installed (mode 440, owner root); a rule that does not validate is never put in place.
        </p>
        <div className="users-row">
          <select className="select grow" aria-label="User for the rule" value={user} onChange={(e) => setUser(e.target.value)}>
            <option value="">Choose a user…</option>
            {candidates.map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
          <button
            className="button"
            disabled={!user}
            onClick={() =>
              confirm({
                title: `Give ${user} passwordless sudo?`,
                message: `${user} will be able to run any command as root without entering a password. Anyone who gets into that account gets full control of the server.`,
                label: "Add NOPASSWD rule",
                danger: true,
                action: () => apply({ kind: "addNopasswd", user }),
              })
            }
          >
            Add NOPASSWD rule
          </button>
        </div>
      </section>
      {!listing ? (
        error ? (
          <ErrorBox>{error}</ErrorBox>
        ) : (
          <p className="muted">
            <Spinner /> Reading the sudo configuration…
          </p>
        )
      ) : (
        <>
          {error && <ErrorBox>{error}</ErrorBox>}
          {visudoLooksFine(listing.check) ? (
            <InfoBox>
              visudo -c: <pre className="users-rules">{listing.check || "no output"}</pre>
            </InfoBox>
          ) : (
            <ErrorBox>
              visudo -c: <pre className="users-rules">{listing.check || "no output"}</pre>
            </ErrorBox>
          )}
          {listing.files.map((f) => (
            <section key={f.path} className="card users-card">
              <div className="users-row">
                <b className="selectable">{f.path}</b>
                <span className="muted small">
                  {f.mode} {f.owner}
                </span>
                {f.ignoredBySudo && <BadgeView badge={{ text: "ignored by sudo (name contains “.” or ends with “~”)", tone: "warn" }} />}
                <span className="grow" />
                {f.managedByQuarn && (
                  <button
                    className="button"
                    onClick={() =>
                      confirm({
                        title: `Remove ${f.name}?`,
                        message: `${f.path} is deleted and the sudo configuration re-checked.`,
                        label: "Remove",
                        danger: true,
                        action: () => apply({ kind: "removeNopasswd", path: f.path }),
                      })
                    }
                  >
                    Remove
                  </button>
                )}
              </div>
              {f.rules.length === 0 ? (
                <p className="muted small">No active lines (comments only).</p>
              ) : (
                f.rules.map((r, i) => (
                  <div key={i} className="users-sudo-line">
                    <div>{r.readable}</div>
                    <code className="muted small selectable">{r.raw}</code>
                  </div>
                ))
              )}
            </section>
          ))}
        </>
      )}
    </>
  );
}
