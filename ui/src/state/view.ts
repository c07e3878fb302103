// The front end's one store of navigation and connection state.
import type { ScannedHostKey, Server, SudoMode } from "../api/servers";
import type { LiveMetrics } from "../api/fleet";
import { Store } from "./store";

export interface ConnError {
  kind: "hostKeyChanged" | "authFailed" | "unreachable";
  message?: string;
  // For a changed host key: the key the server presented when it last connected in this run.
  trustedKey?: ScannedHostKey;
  // The trust file holds a damaged entry for the server, which the user may forget.
  damagedTrustEntry?: boolean;
  // For a changed host key: the key that changed is this jump host's, not the server's.
  jumpHost?: string;
}

export type ConnState =
  | { state: "idle" }
  | { state: "connecting" }
  | { state: "connected"; sudoMode: SudoMode }
  | { state: "error"; error: ConnError };

export interface Live {
  metrics?: LiveMetrics;
  cpu: number[];
  mem: number[];
  error?: string;
}

export interface LocalTerm {
  id: string;
  title: string;
}

export interface TerminalRequest {
  key: string;
  title: string;
  command: string;
}

export interface ProcFocus {
  serverId: string;
  tab: "processes" | "services" | "ports" | "pm2";
  failedOnly?: boolean;
}

export interface ViewState {
  servers: Server[];
  loaded: boolean;
  tabs: string[];
  active: string;
  localTerms: LocalTerm[];
  sidebarHidden: boolean;
  modules: Record<string, string>;
  conns: Record<string, ConnState>;
  live: Record<string, Live>;
  theme: "dark" | "light";
  procFocus: ProcFocus | null;
  // The sub-page hint for the page opened next (a tab, or "services/UNIT"), read by that page.
  devTab: string | null;
  terminalRequests: Record<string, TerminalRequest[]>;
  // Not part of the navigation: why the first library read failed.
  loadError: string | null;
}

export const APP_PAGES = ["alerts", "tunnels", "activity"] as const;
export type AppPage = (typeof APP_PAGES)[number];

function readSidebarHidden(): boolean {
  try {
    return localStorage.getItem("sidebar.hidden") === "1";
  } catch {
    return false;
  }
}

export function initialViewState(): ViewState {
  return {
    servers: [],
    loaded: false,
    tabs: [],
    active: "library",
    localTerms: [],
    sidebarHidden: readSidebarHidden(),
    modules: {},
    conns: {},
    live: {},
    theme: "light",
    procFocus: null,
    devTab: null,
    terminalRequests: {},
    loadError: null,
  };
}

export const viewStore = new Store<ViewState>(initialViewState());

export function connOf(state: ViewState, id: string): ConnState {
  return state.conns[id] ?? { state: "idle" };
}

export function serverOf(state: ViewState, id: string): Server | undefined {
  return state.servers.find((s) => s.id === id);
}

export function activeServer(state: ViewState): Server | undefined {
  return state.tabs.includes(state.active) ? serverOf(state, state.active) : undefined;
}

// A view exists when it is the library, an application page, an open tab or a local terminal.
export function viewExists(state: ViewState, view: string): boolean {
  if (view === "library") return true;
  if (view.startsWith("page:")) return (APP_PAGES as readonly string[]).includes(view.slice(5));
  return state.tabs.includes(view) || state.localTerms.some((t) => t.id === view);
}

export function localTerminalNumber(id: string): number {
  return Number(id.slice("local:".length)) || 0;
}
