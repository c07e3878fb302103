// The SQL workspace of an open MySQL, PostgreSQL or SQLite connection: the connection check, the
// side panel, the tabs (SQL, table and users tabs) and the workspace menu with import and dump.
import { useCallback, useEffect, useRef, useState } from "react";
import { shellApi } from "../../api/app";
import { dbclientApi, type DbConnection, type ImportReply, type Table } from "../../api/dbclient";
import type { Server } from "../../api/servers";
import { InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { lazyPage } from "../../frame/lazy_page";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { formatSize } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { ConnectGate, type ConnectPhase } from "./ConnectGate";
import { ConnectionHead } from "./ConnectionHead";
import { PasswordPrompt } from "./PasswordPrompt";
import { QuestionModal, type Question } from "./Question";
import { chooseDatabase, dumpFileName, tableName } from "./rules";
import { SidePanel } from "./SidePanel";
import { SqlTabView } from "./SqlTab";
import {
  connectionTabs,
  dbClientStore,
  emptyServerState,
  updateServer,
  type SqlTab,
  type Tab,
} from "./store";
import { TableTabView } from "./TableTab";

const UsersTab = lazyPage(() => import("./users/UsersTab").then((m) => m.UsersTab));

export const ROLLBACK_QUESTION = {
  title: "Roll back the open transaction?",
  message: "The session has a transaction that was not committed. Ending the session makes the server roll back its changes.",
  label: "Roll back and end",
};

function newSqlTab(connectionId: string, existing: Tab[], database: string): SqlTab {
  const used = new Set(existing.filter((t) => t.kind === "sql").map((t) => (t as SqlTab).title));
  let n = 1;
  while (used.has(`SQL ${n}`)) n++;
  return {
    kind: "sql",
    id: crypto.randomUUID(),
    connectionId,
    title: `SQL ${n}`,
    text: "",
    keepSession: false,
    database,
    out: null,
    running: false,
    ranOn: "",
  };
}

function tabTitle(tab: Tab): string {
  if (tab.kind === "sql") return tab.title;
  if (tab.kind === "table") return tableName(tab.table);
  return "Users";
}

export function Workspace(props: { server: Server; connection: DbConnection; onBack: () => void }) {
  const { server, connection } = props;
  const serverId = server.id;
  const state = useStore(dbClientStore).byServer[serverId] ?? emptyServerState;
  const tabs = connectionTabs(state, connection.id);
  const activeId = state.active[connection.id] ?? tabs[0]?.id ?? null;
  const active = tabs.find((t) => t.id === activeId) ?? tabs[0] ?? null;
  const [phase, setPhase] = useState<ConnectPhase>({ kind: "connecting" });
  const [databases, setDatabases] = useState<string[]>([]);
  const [database, setDatabase] = useState<string | null>(null);
  const [tables, setTables] = useState<Table[] | null>(null);
  const [tablesError, setTablesError] = useState<string | null>(null);
  const [prompt, setPrompt] = useState(false);
  const [confirmation, setConfirmation] = useState<Question | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [imported, setImported] = useState<{ title: string; lines: string[] } | null>(null);
  const newestConnect = useNewestOnly();
  const newestTables = useNewestOnly();
  const databaseRef = useRef<string | null>(null);
  databaseRef.current = database;
  const sqlite = connection.engine === "sqlite";

  const activate = (id: string) => updateServer(serverId, (s) => ({ active: { ...s.active, [connection.id]: id } }));

  const addTab = (tab: Tab) =>
    updateServer(serverId, (s) => ({ tabs: [...s.tabs, tab], active: { ...s.active, [connection.id]: tab.id } }));

  const loadTables = useCallback(
    (name: string | null) => {
      const current = newestTables();
      setTables(null);
      setTablesError(null);
      if (name === null) {
        setTables([]);
        return;
      }
      dbclientApi.tables(connection.id, name).then(
        (list) => current() && setTables(list),
        (reason) => {
          if (!current()) return;
          setTables([]);
          setTablesError(errorText(reason));
        },
      );
    },
    [connection.id, newestTables],
  );

  // The first call shows "Connecting to"; the side panel's reload keeps the workspace on screen.
  const loadDatabases = useCallback(
    (first: boolean) => {
      const current = newestConnect();
      if (first) setPhase({ kind: "connecting" });
      dbclientApi.databases(connection.id).then(
        (names) => {
          if (!current()) return;
          const previous = first ? (dbClientStore.get().byServer[serverId]?.lastDatabase ?? null) : databaseRef.current;
          const chosen = chooseDatabase(names, previous, connection.database);
          setDatabases(names);
          setDatabase(chosen);
          setPhase({ kind: "open" });
          loadTables(chosen);
          const existing = connectionTabs(dbClientStore.get().byServer[serverId] ?? emptyServerState, connection.id);
          if (existing.length === 0) addTab(newSqlTab(connection.id, existing, chosen ?? ""));
        },
        (reason) => {
          if (!current()) return;
          if (first) setPhase({ kind: "failed", message: errorText(reason) });
          else setTablesError(errorText(reason));
        },
      );
    },
    // addTab only writes the store.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [connection.id, connection.database, serverId, loadTables, newestConnect],
  );
  const connect = useCallback(() => loadDatabases(true), [loadDatabases]);

  useEffect(connect, [connect]);

  const chooseDb = (name: string) => {
    setDatabase(name);
    updateServer(serverId, () => ({ lastDatabase: name }));
    loadTables(name);
  };

  const reloadTables = () => loadTables(databaseRef.current);

  const openTable = (table: Table) => {
    const open = tabs.find((t) => t.kind === "table" && t.table.database === table.database && t.table.schema === table.schema && t.table.name === table.name);
    if (open) activate(open.id);
    else addTab({ kind: "table", id: crypto.randomUUID(), connectionId: connection.id, table, view: "data" });
  };

  const openUsers = () => {
    const open = tabs.find((t) => t.kind === "users");
    if (open) activate(open.id);
    else addTab({ kind: "users", id: crypto.randomUUID(), connectionId: connection.id });
  };

  const closeTab = (tab: Tab) => {
    const close = () => {
      void dbclientApi.sessionEnd(tab.id).catch(() => {});
      updateServer(serverId, (s) => {
        const rest = s.tabs.filter((t) => t.id !== tab.id);
        const active = { ...s.active };
        if (active[connection.id] === tab.id) {
          const left = connectionTabs({ ...s, tabs: rest }, connection.id);
          if (left.length) active[connection.id] = left[left.length - 1].id;
          else delete active[connection.id];
        }
        return { tabs: rest, active };
      });
    };
    if (tab.kind === "sql" && tab.out?.inTransaction) setConfirmation({ ...ROLLBACK_QUESTION, danger: true, action: close });
    else close();
  };

  const target = sqlite ? connection.filePath : (database ?? "");

  const importFile = async () => {
    const path = await shellApi
      .openFile({ title: "Choose a .sql file to run on the server", filters: [{ name: "SQL", extensions: ["sql", "txt"] }] })
      .catch(() => null);
    if (!path) return;
    const file = path.split("/").pop() ?? path;
    setConfirmation({
      title: `Run ${file}?`,
      message: `Every statement in the file is executed against ${target} on ${server.name}. This cannot be undone.`,
      label: "Upload and run",
      danger: true,
      action: () => {
        setBusy(`Uploading and running ${file}…`);
        dbclientApi.importFile(connection.id, database ?? "", path).then(
          (reply: ImportReply) => {
            setBusy(null);
            setImported({ title: reply.ok ? `Imported ${file}` : `Import of ${file} failed`, lines: reply.lines });
            reloadTables();
          },
          (reason) => {
            setBusy(null);
            toast(`Import failed: ${errorText(reason)}`, "error");
            reloadTables();
          },
        );
      },
    });
  };

  const dump = async () => {
    const path = await shellApi.saveFile({ title: "Save database dump", defaultPath: dumpFileName(connection, database) }).catch(() => null);
    if (!path) return;
    const file = path.split("/").pop() ?? path;
    setBusy(`Dumping ${sqlite ? "the database" : (database ?? "")} on the server and downloading it…`);
    dbclientApi.dump(connection.id, database ?? "", path).then(
      (size) => {
        setBusy(null);
        toast(`Dump saved: ${file} (${formatSize(size)})`, "ok");
      },
      (reason) => {
        setBusy(null);
        toast(`Dump failed: ${errorText(reason)}`, "error");
      },
    );
  };

  const menu = [
    { label: "Import .sql file…", onSelect: () => void importFile(), disabled: busy !== null },
    { label: "Export database dump…", onSelect: () => void dump(), disabled: busy !== null || (!sqlite && database === null) },
    ...(connection.engine === "mysql" || connection.engine === "postgres"
      ? [{ label: "Users and privileges", onSelect: openUsers, separatorBefore: true }]
      : []),
  ];

  return (
    <div className="page dbc-page dbc-workspace-page">
      <ConnectionHead connection={connection} onBack={props.onBack}>
        {phase.kind === "open" && (
          <Menu
            align="right"
            items={menu}
            button={(toggle) => (
              <button className="icon-button" title="Workspace menu" aria-label="Workspace menu" onClick={toggle}>
                <Icon name="more" />
              </button>
            )}
          />
        )}
      </ConnectionHead>
      <ConnectGate
        connection={connection}
        phase={phase}
        offerPassword={!connection.localAdmin && !sqlite}
        onRetry={connect}
        onPassword={() => setPrompt(true)}
      />
      {phase.kind === "open" && (
        <div className="dbc-workspace">
          <SidePanel
            connection={connection}
            databases={databases}
            database={database}
            tables={tables}
            tablesError={tablesError}
            onDatabase={chooseDb}
            onReload={() => loadDatabases(false)}
            onOpen={openTable}
          />
          <div className="dbc-main">
            {busy !== null && (
              <InfoBox>
                <Spinner /> {busy}
              </InfoBox>
            )}
            <div className="row dbc-tabs" role="tablist" aria-label="Workspace tabs">
              {tabs.map((tab) => (
                <div key={tab.id} className={`dbc-tab${tab.id === active?.id ? " on" : ""}`}>
                  <button role="tab" aria-selected={tab.id === active?.id} className="dbc-tab-title" onClick={() => activate(tab.id)} title={tabTitle(tab)}>
                    {tab.kind === "sql" && tab.out?.inTransaction && <span className="dot dot-warn" title="transaction open" />}
                    {tab.kind === "table" && <Icon name={tab.table.isView ? "eye" : "grid"} size={12} />}
                    {tabTitle(tab)}
                  </button>
                  <button className="tab-close" aria-label={`Close ${tabTitle(tab)}`} title="Close" onClick={() => closeTab(tab)}>
                    <Icon name="close" size={12} />
                  </button>
                </div>
              ))}
              <button className="icon-button" title="New SQL tab" aria-label="New SQL tab" onClick={() => addTab(newSqlTab(connection.id, tabs, database ?? ""))}>
                <Icon name="add" />
              </button>
            </div>
            <div className="dbc-tab-body">
              {active?.kind === "sql" && (
                <SqlTabView
                  key={active.id}
                  serverId={serverId}
                  connection={connection}
                  tab={active}
                  databases={databases}
                  onSchemaChange={reloadTables}
                  askRollback={(action) => setConfirmation({ ...ROLLBACK_QUESTION, danger: true, action })}
                />
              )}
              {active?.kind === "table" && <TableTabView key={active.id} serverId={serverId} connection={connection} tab={active} />}
              {active?.kind === "users" && <UsersTab key={active.id} connection={connection} databases={databases} />}
              {active === null && <p className="muted dbc-empty-tabs">Open a table from the list, or a new SQL tab.</p>}
            </div>
          </div>
        </div>
      )}
      {prompt && (
        <PasswordPrompt
          connection={connection}
          onClose={() => setPrompt(false)}
          onDone={() => {
            setPrompt(false);
            connect();
          }}
        />
      )}
      <QuestionModal question={confirmation} onClose={() => setConfirmation(null)} />
      {imported && (
        <Modal title={imported.title} width={640} onClose={() => setImported(null)}>
          <pre className="dbc-lines selectable">{imported.lines.join("\n")}</pre>
        </Modal>
      )}
    </div>
  );
}
