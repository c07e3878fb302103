// The database client's state per server (`byServer`): which saved connection is open, the tabs of
// every connection (SQL, table and users tabs; a connection's tabs and their console sessions live
// on while the user is elsewhere), and the database chosen last. It outlives the page: sessions
// do, and the quit confirmation counts the SQL tabs whose last answer holds a transaction.
import { onSessionEnded, type DbConnection, type RunReply, type SessionEnded, type Table } from "../../api/dbclient";
import { toast } from "../../ipc";
import { Store } from "../../state/store";
import { registerTransactionCounter } from "../../state/terminal_registry";
import { sessionEndedNotice } from "./rules";

export interface SqlTab {
  kind: "sql";
  id: string;
  connectionId: string;
  title: string;
  text: string;
  keepSession: boolean;
  database: string;
  // The last answer; null before the first run.
  out: RunReply | null;
  running: boolean;
  // The database the last answer ran in.
  ranOn: string;
}

export type TableView = "data" | "structure";

export interface TableTab {
  kind: "table";
  id: string;
  connectionId: string;
  table: Table;
  view: TableView;
}

export interface UsersTab {
  kind: "users";
  id: string;
  connectionId: string;
}

export type Tab = SqlTab | TableTab | UsersTab;

export interface ServerDbState {
  // The connection shown; null for the home screen.
  open: DbConnection | null;
  tabs: Tab[];
  // The active tab of each connection.
  active: Record<string, string>;
  // The database chosen last on this server, preferred when a connection opens.
  lastDatabase: string | null;
  // Each connection's query history, newest first.
  history: Record<string, string[]>;
}

export const emptyServerState: ServerDbState = { open: null, tabs: [], active: {}, lastDatabase: null, history: {} };

export const dbClientStore = new Store<{ byServer: Record<string, ServerDbState> }>({ byServer: {} });

export function serverState(serverId: string): ServerDbState {
  return dbClientStore.get().byServer[serverId] ?? emptyServerState;
}

export function updateServer(serverId: string, change: (s: ServerDbState) => Partial<ServerDbState>): void {
  dbClientStore.set((all) => {
    const current = all.byServer[serverId] ?? emptyServerState;
    return { byServer: { ...all.byServer, [serverId]: { ...current, ...change(current) } } };
  });
}

export function updateTab<T extends Tab>(serverId: string, tabId: string, change: (tab: T) => Partial<T>): void {
  updateServer(serverId, (s) => ({
    tabs: s.tabs.map((t) => (t.id === tabId ? ({ ...t, ...change(t as T) } as Tab) : t)),
  }));
}

export function connectionTabs(state: ServerDbState, connectionId: string): Tab[] {
  return state.tabs.filter((t) => t.connectionId === connectionId);
}

// SQL tabs, across every server, whose last answer reports an open transaction.
export function openTransactions(byServer: Record<string, ServerDbState>): number {
  let count = 0;
  for (const state of Object.values(byServer))
    for (const tab of state.tabs) if (tab.kind === "sql" && tab.out?.inTransaction) count++;
  return count;
}

// A tab whose session is gone: its last answer is neither open nor in a transaction.
export function markSessionClosed(out: RunReply | null): RunReply | null {
  return out && { ...out, sessionOpen: false, inTransaction: false };
}

export function applySessionEnded(payload: SessionEnded): void {
  for (const [serverId, state] of Object.entries(dbClientStore.get().byServer)) {
    const tab = state.tabs.find((t) => t.kind === "sql" && t.id === payload.tab);
    if (!tab) continue;
    updateTab<SqlTab>(serverId, tab.id, (t) => ({ out: markSessionClosed(t.out) }));
    const notice = sessionEndedNotice(payload);
    toast(notice.text, notice.kind);
    return;
  }
}

registerTransactionCounter(() => openTransactions(dbClientStore.get().byServer));
void onSessionEnded(applySessionEnded);
